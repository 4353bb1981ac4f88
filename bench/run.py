#!/usr/bin/env python3
"""Times the program's download path against the same job done by hand, with
the files served by nginx over TLS on 127.0.0.1 (sendfile on, a certificate
made for the run), the way a download mirror serves them.

For each size and signature form it alternates, round by round:
  A       the program's download_setup (manifest, body, size check,
          verification, save), timed inside its process (build/bin/download_once);
  whole   the program itself, `orvanta-setup-bench /S`, timed as a process:
          start, manifest, download, checks, save, the setup (a small program
          that exits at once, padded to the size), clean-up;
  B       curl fetching the same file to disk, then `minisign -V` on it;
and, in the prehashed rounds, the limits of A:
  T       curl fetching the same file from the same server to /dev/null;
  D       the program's BLAKE2b-512 of the same bytes in memory;
  D_fast  OpenSSL's EVP BLAKE2b-512 of the same bytes in memory, the fastest
          on the machine (both from build/bin/digest_once);
  L       max(T, D_fast).
B, T and whole are timed as whole commands, their process start included.
It prints one markdown table in the README's form, with the medians, the
ratios, and the peak resident memory of A and of the whole program.

nginx runs as a plain process with a configuration of its own in a temporary
folder, on a free port, and is stopped at the end. The whole program's
download base and updater key are compiled in, so the run configures the
build's bench program (ORVANTA_BENCH_DOWNLOAD_BASE, ORVANTA_BENCH_UPDATER_KEY)
for this run's port and key and builds it.

Usage: bench/run.py [--sizes-mib 16,64,256,1024] [--rounds 5] [--build build]
"""
import argparse
import base64
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SETUP_PATH = "files/setup.bin"
MANIFEST_PATH = "launcher/beta/setup.json"

NGINX_CONFIG = """\
daemon off;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  types {{ application/json json; application/octet-stream bin; }}
  client_body_temp_path {work}/temp;
  proxy_temp_path {work}/temp;
  fastcgi_temp_path {work}/temp;
  uwsgi_temp_path {work}/temp;
  scgi_temp_path {work}/temp;
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {work}/tls.pem;
    ssl_certificate_key {work}/tls.key;
    root {work}/www;
  }}
}}
"""


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


class Nginx:
    """nginx on a free port of 127.0.0.1, serving {work}/www."""

    def __init__(self, work):
        self.work = work
        os.makedirs(os.path.join(work, "temp"), exist_ok=True)
        binary = shutil.which("nginx") or "/usr/sbin/nginx"
        for _ in range(5):  # another process may take the port first
            self.port = free_port()
            config = os.path.join(work, "nginx.conf")
            with open(config, "w") as f:
                f.write(NGINX_CONFIG.format(work=work, port=self.port))
            self.process = subprocess.Popen(
                [binary, "-p", work, "-c", config, "-e", os.path.join(work, "error.log")],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while self.process.poll() is None and time.monotonic() < deadline:
                if accepts(self.port):
                    self.base = f"https://127.0.0.1:{self.port}/"
                    return
                time.sleep(0.02)
            self.stop()
        with open(os.path.join(work, "error.log")) as f:
            sys.exit("nginx did not start:\n" + f.read())

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def make_setup(path, size):
    """A program that exits at once with 0, padded with random bytes to the size."""
    with open("/bin/true", "rb") as f:
        program = f.read()
    with open(path, "wb") as f:
        f.write(program[:size])
        left = size - min(size, len(program))
        while left:
            piece = min(left, 16 << 20)
            f.write(os.urandom(piece))
            left -= piece
    os.chmod(path, 0o755)


def clean_env(work, tmp):
    env = dict(os.environ, TMPDIR=tmp, SSL_CERT_FILE=os.path.join(work, "tls.pem"))
    for name in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY",
                 "all_proxy", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    return env


def fresh_tmp(work):
    tmp = os.path.join(work, "tmp")
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    return tmp


def time_a(build, base, key_text, work):
    tmp = fresh_tmp(work)
    out = run([os.path.join(build, "bin", "download_once"), base, key_text],
              env=clean_env(work, tmp), capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1]) << 10


def time_whole(build, work):
    """Wall time and peak resident memory of `orvanta-setup-bench /S`."""
    tmp = fresh_tmp(work)
    start = time.perf_counter()
    process = subprocess.Popen([os.path.join(build, "bin", "orvanta-setup-bench"), "/S"],
                               env=clean_env(work, tmp), stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        with open(os.path.join(tmp, "orvanta-setup.log")) as f:
            sys.exit(f"orvanta-setup-bench /S ended with {process.returncode}:\n" + f.read())
    if any(name.startswith("orvanta-setup-") for name in os.listdir(tmp)):
        sys.exit("orvanta-setup-bench /S left its work folder behind")
    return elapsed, usage.ru_maxrss << 10


def time_b(nginx, work, signature_file):
    target = os.path.join(work, "by-hand.bin")
    start = time.perf_counter()
    run(["curl", "-s", "--fail", "--cacert", os.path.join(work, "tls.pem"), "-o", target,
         nginx.base + SETUP_PATH])
    run(["minisign", "-V", "-q", "-p", os.path.join(work, "bench.pub"), "-m", target,
         "-x", signature_file])
    elapsed = time.perf_counter() - start
    os.remove(target)
    return elapsed


def time_transfer(nginx, work):
    start = time.perf_counter()
    run(["curl", "-s", "--fail", "--cacert", os.path.join(work, "tls.pem"), "-o", os.devnull,
         nginx.base + SETUP_PATH])
    return time.perf_counter() - start


def time_digests(build, setup):
    """The program's digest and OpenSSL's EVP one, each over the bytes in memory."""
    out = run([os.path.join(build, "bin", "digest_once"), setup],
              capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1])


def publish(nginx, work, size, signature_file):
    with open(signature_file, "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    manifest = {"version": "bench", "url": nginx.base + SETUP_PATH, "signature": signature,
                "setupSize": size, "binary": "x.exe", "size": 1}
    with open(os.path.join(work, "www", MANIFEST_PATH), "w") as f:
        json.dump(manifest, f)


def bench_form(build, nginx, work, size, form, rounds, key_text):
    setup = os.path.join(work, "www", SETUP_PATH)
    signature_file = os.path.join(work, f"setup.{form}.minisig")
    publish(nginx, work, size, signature_file)
    limits = form == "prehashed"
    # Warm the page cache, the server and the programs.
    time_a(build, nginx.base, key_text, work)
    time_whole(build, work)
    time_b(nginx, work, signature_file)
    times = {name: [] for name in ("a", "whole", "b", "t", "d", "d_fast")}
    peaks, whole_peaks = [], []
    for _ in range(rounds):
        a, peak = time_a(build, nginx.base, key_text, work)
        times["a"].append(a)
        peaks.append(peak)
        whole, whole_peak = time_whole(build, work)
        times["whole"].append(whole)
        whole_peaks.append(whole_peak)
        times["b"].append(time_b(nginx, work, signature_file))
        if limits:
            times["t"].append(time_transfer(nginx, work))
            d, d_fast = time_digests(build, setup)
            times["d"].append(d)
            times["d_fast"].append(d_fast)
    result = {name: statistics.median(values) if values else None
              for name, values in times.items()}
    result.update(form=form, peak=max(peaks), whole_peak=max(whole_peaks))
    result["l"] = max(result["t"], result["d_fast"]) if limits else None
    return result


def seconds(value):
    return f"{value:.3f} s" if value is not None else ""


def ratio(top, bottom):
    return f"{top / bottom:.2f}" if top is not None and bottom else ""


def size_name(mib):
    return f"{mib >> 10} GiB" if mib >= 1024 and mib % 1024 == 0 else f"{mib} MiB"


def table_row(mib, r):
    size = mib << 20
    cells = [size_name(mib), r["form"], seconds(r["a"]), seconds(r["whole"]), seconds(r["b"]),
             ratio(r["a"], r["b"]), ratio(r["whole"], r["b"]), seconds(r["t"]), seconds(r["d"]),
             seconds(r["d_fast"]), seconds(r["l"]), ratio(r["a"], r["l"]),
             f"{size / r['a'] / 1e6:.0f} MB/s", f"{r['peak'] >> 20} MiB",
             f"{r['whole_peak'] >> 20} MiB", f"{(size >> 20) + 64} MiB"]
    return "| " + " | ".join(cells) + " |"


HEADER = ("| size | signature | A | whole /S | B | A/B | whole/B | T | D | D_fast | L | A/L "
          "| A throughput | A peak memory | whole peak memory | setupSize + 64 MiB |")


def configure_bench_program(build, base, key_text):
    run(["cmake", "-S", ROOT, "-B", build, f"-DORVANTA_BENCH_DOWNLOAD_BASE={base}",
         f"-DORVANTA_BENCH_UPDATER_KEY={key_text}"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build, "--target", "download_once", "digest_once",
         "orvanta-setup-bench"], stdout=subprocess.DEVNULL)


def make_keys(work):
    run([os.path.join(ROOT, "scripts", "make-signing-key.sh"), os.path.join(work, "bench.pub"),
         os.path.join(work, "bench.key")], stdout=subprocess.DEVNULL)
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", os.path.join(work, "tls.key"),
         "-out", os.path.join(work, "tls.pem")], stderr=subprocess.DEVNULL)
    with open(os.path.join(work, "bench.pub"), "rb") as f:
        return base64.b64encode(f.read()).decode()


def sign(work, setup):
    for form, flags in (("prehashed", []), ("legacy", ["-l"])):
        run(["minisign", "-S", *flags, "-s", os.path.join(work, "bench.key"), "-m", setup,
             "-x", os.path.join(work, f"setup.{form}.minisig")], stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes-mib", default="16,64,256,1024")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    work = tempfile.mkdtemp(prefix="orvanta-bench-")
    # nginx's workers may run as another user when it is started by root.
    os.chmod(work, 0o755)
    for folder in ("www/files", "www/launcher/beta"):
        os.makedirs(os.path.join(work, folder))
    nginx = None
    try:
        key_text = make_keys(work)
        nginx = Nginx(work)
        configure_bench_program(build, nginx.base, key_text)
        print(f"cores: {os.cpu_count()}, rounds: {args.rounds}, nginx on port {nginx.port}, "
              f"load average at start: {os.getloadavg()[0]:.1f}", flush=True)
        rows = []
        for mib in (int(s) for s in args.sizes_mib.split(",")):
            size = mib << 20
            setup = os.path.join(work, "www", SETUP_PATH)
            make_setup(setup, size)
            sign(work, setup)
            for form in ("prehashed", "legacy"):
                r = bench_form(build, nginx, work, size, form, args.rounds, key_text)
                rows.append(table_row(mib, r))
                print(rows[-1], f"(load average {os.getloadavg()[0]:.1f})", file=sys.stderr,
                      flush=True)
            os.remove(setup)
        print()
        print(HEADER)
        print("|" + "---|" * HEADER.count(" | ") + "---|")
        for row in rows:
            print(row)
        print()
        print(f"load average at end: {os.getloadavg()[0]:.1f}")
    finally:
        if nginx:
            nginx.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
