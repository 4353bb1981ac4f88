#!/usr/bin/env python3
"""Times the windowed start: from starting the program to the page's arrival
(the page adds its arrival class after its first painted frames, then asks
to be shown) and to the window being shown.

It starts an Xvfb display and the loopback TLS server with a manifest, then
runs build/bin/window_start (the program's own start-up with the real page)
once to warm the caches and ROUNDS times more, and prints the median time of
each step since the process was started, and the first (cold) run.

Usage: bench/window_start.py [--rounds 10] [--build build]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STEPS = ["main", "config", "toolkit", "hook", "window", "state-asked", "state-answered",
         "arrival", "shown"]


def start_xvfb():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = ":" + f.readline().strip()
    return xvfb, display


def start_server(work):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", os.path.join(work, "tls.key"), "-out", os.path.join(work, "tls.pem")],
                   check=True, stderr=subprocess.DEVNULL)
    routes = os.path.join(work, "routes.json")
    with open(routes, "w") as f:
        json.dump({}, f)
    server = subprocess.Popen(
        [sys.executable, os.path.join(ROOT, "tests/fixtures/https_server.py"),
         "--cert", os.path.join(work, "tls.pem"), "--key", os.path.join(work, "tls.key"),
         "--routes", routes, "--log", os.path.join(work, "requests.log")],
        stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline().split()[1])
    base = f"https://127.0.0.1:{port}/"
    manifest = {"version": "2026.1004.14", "url": base + "files/setup.exe", "signature": "x",
                "setupSize": 1, "binary": "orvanta-launcher.exe", "size": 1}
    with open(routes, "w") as f:
        json.dump({"/launcher/beta/setup.json": {"body": json.dumps(manifest)}}, f)
    return server, base


def one_start(build, base, display, work):
    home = tempfile.mkdtemp(dir=work)
    os.makedirs(os.path.join(home, "run"), mode=0o700)
    env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1", HOME=home,
               TMPDIR=home, XDG_RUNTIME_DIR=os.path.join(home, "run"),
               XDG_DATA_HOME=os.path.join(home, "data"),
               SSL_CERT_FILE=os.path.join(work, "tls.pem"))
    for name in ("HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    started = time.monotonic() * 1000.0
    out = subprocess.run([os.path.join(build, "bin", "window_start"), base], env=env,
                         capture_output=True, text=True, timeout=60, check=True).stdout
    shutil.rmtree(home, ignore_errors=True)
    marks = dict((name, float(ms)) for name, ms in (line.split() for line in out.splitlines()))
    return {step: marks[step] - started for step in STEPS if step in marks}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    subprocess.run(["cmake", "--build", args.build, "--target", "window_start"], check=True,
                   stdout=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="window-start-")
    xvfb, display = start_xvfb()
    server, base = start_server(work)
    try:
        cold = one_start(args.build, base, display, work)
        runs = [one_start(args.build, base, display, work) for _ in range(args.rounds)]
    finally:
        server.kill()
        xvfb.kill()
        shutil.rmtree(work, ignore_errors=True)
    print(f"cores: {os.cpu_count()}, rounds: {args.rounds} (after one cold start)")
    print(f"{'step':<16}{'median ms':>10}{'cold ms':>10}")
    for step in STEPS:
        median = statistics.median(run[step] for run in runs)
        print(f"{step:<16}{median:>10.0f}{cold[step]:>10.0f}")


if __name__ == "__main__":
    main()
