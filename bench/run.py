#!/usr/bin/env python3
"""Times the program's download path against the same job done by hand.

For each size and signature form it serves a signed setup over TLS from
127.0.0.1 and alternates, round by round:
  A  the program's download_setup (manifest, body, size check, verification,
     save), one process per round (build/bin/download_once);
  B  curl fetching the same file to disk, then `minisign -V` on it;
and, in the prehashed rounds, the two limits of A:
  T  curl fetching the same file from the same server to /dev/null;
  D  libsodium's BLAKE2b-512 of the same bytes in memory (build/bin/digest_once).
It prints the medians of A and B, A/B, L = max(T, D) and A/L (prehashed
only), A's throughput and A's peak resident memory against setupSize.

Usage: bench/run.py [--sizes-mib 16,64,256,1024] [--rounds 5] [--build build]
"""
import argparse
import base64
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def make_setup(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            piece = min(left, 16 << 20)
            f.write(os.urandom(piece))
            left -= piece


class Server:
    def __init__(self, work, cert, key):
        self.routes = os.path.join(work, "routes.json")
        self.write_routes({})
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tests/fixtures/https_server.py"),
             "--cert", cert, "--key", key, "--routes", self.routes,
             "--log", os.path.join(work, "requests.log")],
            stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline().split()[1])
        self.base = f"https://127.0.0.1:{self.port}/"

    def write_routes(self, routes):
        with open(self.routes + ".new", "w") as f:
            json.dump(routes, f)
        os.replace(self.routes + ".new", self.routes)

    def stop(self):
        self.process.kill()
        self.process.wait()


def time_a(build, server, key_text, work):
    tmp = os.path.join(work, "tmp")
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    env = dict(os.environ, TMPDIR=tmp, SSL_CERT_FILE=os.path.join(work, "tls.pem"))
    for name in ("HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"):
        env.pop(name, None)
    out = run([os.path.join(build, "bin", "download_once"), server.base, key_text],
              env=env, capture_output=True, text=True).stdout.split()
    shutil.rmtree(tmp, ignore_errors=True)
    return float(out[0]), int(out[1]) * 1024


def time_b(server, work, signature_file):
    target = os.path.join(work, "by-hand.bin")
    start = time.perf_counter()
    run(["curl", "-s", "--fail", "--cacert", os.path.join(work, "tls.pem"), "-o", target,
         server.base + "files/setup.bin"])
    run(["minisign", "-V", "-q", "-p", os.path.join(work, "demo.pub"), "-m", target,
         "-x", signature_file])
    elapsed = time.perf_counter() - start
    os.remove(target)
    return elapsed


def time_transfer(server, work):
    start = time.perf_counter()
    run(["curl", "-s", "--fail", "--cacert", os.path.join(work, "tls.pem"), "-o", os.devnull,
         server.base + "files/setup.bin"])
    return time.perf_counter() - start


def time_digest(build, setup):
    out = run([os.path.join(build, "bin", "digest_once"), setup],
              capture_output=True, text=True).stdout.split()
    return float(out[0])


def bench_form(build, server, work, setup, size, form, rounds, key_text):
    signature_file = os.path.join(work, f"setup.{form}.minisig")
    with open(signature_file, "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    manifest = {"version": "bench", "url": server.base + "files/setup.bin",
                "signature": signature, "setupSize": size, "binary": "x.exe", "size": 1}
    server.write_routes({"/launcher/beta/setup.json": {"body": json.dumps(manifest)},
                         "/files/setup.bin": {"body_file": setup}})
    limits = form == "prehashed"
    time_a(build, server, key_text, work)  # warm the page cache and the server
    time_b(server, work, signature_file)
    a_times, b_times, t_times, d_times, peaks = [], [], [], [], []
    for _ in range(rounds):
        a, peak = time_a(build, server, key_text, work)
        a_times.append(a)
        peaks.append(peak)
        b_times.append(time_b(server, work, signature_file))
        if limits:
            t_times.append(time_transfer(server, work))
            d_times.append(time_digest(build, setup))
    a, b = statistics.median(a_times), statistics.median(b_times)
    result = {"form": form, "a": a, "b": b, "ratio": a / b, "mbps": size / a / 1e6,
              "peak": max(peaks), "t": None, "d": None, "l": None}
    if limits:
        result["t"], result["d"] = statistics.median(t_times), statistics.median(d_times)
        result["l"] = max(result["t"], result["d"])
    return result


def cell(value, form):
    return f"{value:{form}}" if value is not None else "-"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes-mib", default="16,64,256,1024")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()

    run(["cmake", "--build", args.build, "--target", "download_once", "digest_once"],
        stdout=subprocess.DEVNULL)
    work = os.path.join(args.build, "bench")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    run(["minisign", "-G", "-W", "-f", "-p", os.path.join(work, "demo.pub"),
         "-s", os.path.join(work, "demo.key")], stdout=subprocess.DEVNULL)
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", os.path.join(work, "tls.key"),
         "-out", os.path.join(work, "tls.pem")], stderr=subprocess.DEVNULL)
    with open(os.path.join(work, "demo.pub"), "rb") as f:
        key_text = base64.b64encode(f.read()).decode()
    server = Server(work, os.path.join(work, "tls.pem"), os.path.join(work, "tls.key"))

    print(f"cores: {os.cpu_count()}, rounds: {args.rounds}, "
          f"load average at start: {os.getloadavg()[0]:.1f}")
    print(f"{'size':>9} {'form':>9} {'A s':>8} {'B s':>8} {'A/B':>6} {'T s':>8} {'D s':>8} "
          f"{'L s':>8} {'A/L':>6} {'A MB/s':>8} {'A peak RSS':>12} {'setupSize+64MiB':>16}")
    try:
        for mib in (int(s) for s in args.sizes_mib.split(",")):
            size = mib << 20
            setup = os.path.join(work, "setup.bin")
            make_setup(setup, size)
            for form, flags in (("prehashed", []), ("legacy", ["-l"])):
                run(["minisign", "-S", *flags, "-s", os.path.join(work, "demo.key"), "-m", setup,
                     "-x", os.path.join(work, f"setup.{form}.minisig")], stdout=subprocess.DEVNULL)
            for form in ("prehashed", "legacy"):
                r = bench_form(args.build, server, work, setup, size, form, args.rounds, key_text)
                a_over_l = r["a"] / r["l"] if r["l"] else None
                print(f"{mib:>5} MiB {form:>9} {r['a']:8.3f} {r['b']:8.3f} {r['ratio']:6.2f} "
                      f"{cell(r['t'], '8.3f'):>8} {cell(r['d'], '8.3f'):>8} "
                      f"{cell(r['l'], '8.3f'):>8} {cell(a_over_l, '6.2f'):>6} "
                      f"{r['mbps']:8.0f} {r['peak'] / 2**20:8.0f} MiB "
                      f"{(size + (64 << 20)) / 2**20:12.0f} MiB", flush=True)
            os.remove(setup)
    finally:
        server.stop()
    print(f"load average at end: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
