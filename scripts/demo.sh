#!/usr/bin/env bash
# The program's main job, end to end on this machine: installs what is needed,
# builds a demo configuration of the program whose download server is a local
# HTTPS server on 127.0.0.1 and whose updater key is a demo key, signs the
# stand-in product setup, serves manifest and setup, and runs the program,
# which installs the demo product into build/demo.
# With a display ($DISPLAY or $WAYLAND_DISPLAY set) it opens the setup's
# window, with the demo's web-view runtime registered in the demo's own
# registry folder; without one it runs the silent installer.
# Everything it writes stays in build/: the demo machine in build/demo (kept
# from run to run, so that a second run finds the product installed), the
# demo server's key, certificate and port in build/demo-server (kept, so that
# a later run needs no new build). Not the user's home, not the user's
# registry folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() {
  cat <<'TEXT'
usage: bash scripts/demo.sh [--fresh] [--version VERSION]
  --fresh            forget the earlier demo install (build/demo) and start from nothing
  --version VERSION  serve the product as VERSION (default 1.0.0); a version newer than
                     the installed one makes the button read Update
TEXT
}

fresh=0
version=1.0.0
while [ $# -gt 0 ]; do
  case "$1" in
    --fresh) fresh=1 ;;
    --version)
      [ $# -ge 2 ] || { echo "demo.sh: --version needs a version" >&2; exit 2; }
      version=$2
      shift
      ;;
    -h | --help) usage; exit 0 ;;
    *) echo "demo.sh: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
if ! [[ $version =~ ^[0-9]+(\.[0-9]+)*([-+][0-9A-Za-z.-]+)?$ ]]; then
  echo "demo.sh: not a version: $version (for example 1.0.0 or 1.1.0)" >&2
  exit 2
fi

scripts/install-deps.sh
demo="$root/build/demo"
keys="$root/build/demo-server"
[ "$fresh" -eq 1 ] && rm -rf "$demo"
mkdir -p "$demo"/{www,tmp,winreg,data,Desktop,home,config,cache} "$keys"

# The demo signing key (compiled into the demo program), made once.
if [ ! -s "$keys/demo.pub" ] || [ ! -s "$keys/demo.key" ]; then
  scripts/make-signing-key.sh "$keys/demo.pub" "$keys/demo.key"
fi
# The certificate for 127.0.0.1 (read at run time), made anew when it nears its end.
if ! openssl x509 -checkend 86400 -noout -in "$keys/tls.pem" >/dev/null 2>&1; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 365 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$keys/tls.key" -out "$keys/tls.pem" 2>/dev/null
fi
# The server's port (compiled in as well): the one of the last run while nothing else
# listens on it (the server reuses it as soon as the last run's connections close).
port_free() {
  python3 - "$1" 2>/dev/null <<'PY'
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
PY
}
port=$(cat "$keys/port" 2>/dev/null || true)
if ! [[ $port =~ ^[0-9]+$ ]] || ! port_free "$port"; then
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  echo "$port" >"$keys/port"
fi
base="https://127.0.0.1:$port/"
key=$(base64 -w0 "$keys/demo.pub")

# Configured again only when the demo's base or key changed: that rebuilds the program.
cached() { sed -n "s/^$1:[A-Z]*=//p" build/CMakeCache.txt 2>/dev/null; }
if [ "$(cached ORVANTA_DEMO_DOWNLOAD_BASE)" != "$base" ] || [ "$(cached ORVANTA_DEMO_UPDATER_KEY)" != "$key" ]; then
  cmake -S . -B build -DORVANTA_DEMO_DOWNLOAD_BASE="$base" -DORVANTA_DEMO_UPDATER_KEY="$key" >/dev/null
fi
# Built again when a source or the configuration changed since the demo's last build.
built="$keys/built"
if [ ! -e "$built" ] ||
  [ -n "$(find CMakeLists.txt cmake installer tools build/CMakeCache.txt -newer "$built" -print -quit)" ]; then
  cmake --build build -j"$(nproc)" --target orvanta-setup-demo fake-product-setup winreg
  touch "$built"
fi

# The stand-in product setup, signed as the product's setup, and its manifest.
setup="$demo/www/orvanta-client-setup.exe"
cp build/bin/fake-product-setup "$setup"
minisign -S -s "$keys/demo.key" -m "$setup" -x "$setup.minisig" -t "Orvanta Client demo" >/dev/null
python3 - "$demo" "$base" "$version" <<'PY'
import base64, json, os, sys
demo, base, version = sys.argv[1:4]
setup = os.path.join(demo, "www", "orvanta-client-setup.exe")
with open(setup + ".minisig", "rb") as f:
    signature = base64.b64encode(f.read()).decode()
manifest = {"version": version, "url": base + "files/orvanta-client-setup.exe",
            "signature": signature, "setupSize": os.path.getsize(setup),
            "binary": "orvanta-launcher.exe", "size": 200000}
routes = {"/launcher/beta/setup.json": {"body": json.dumps(manifest)},
          "/files/orvanta-client-setup.exe": {"body_file": setup}}
with open(os.path.join(demo, "routes.json"), "w") as f:
    json.dump(routes, f)
PY

python3 tests/fixtures/https_server.py --cert "$keys/tls.pem" --key "$keys/tls.key" \
  --routes "$demo/routes.json" --log "$demo/requests.log" --port "$port" >"$demo/server.out" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q PORT "$demo/server.out" 2>/dev/null && break
  kill -0 $server 2>/dev/null || break
  sleep 0.1
done
if ! grep -q PORT "$demo/server.out" 2>/dev/null; then
  echo "The demo server did not start on port $port:" >&2
  sed 's/^/  /' "$demo/server.out" >&2
  exit 1
fi

# The demo's own folders: the user's home, registry, desktop and settings stay untouched.
no_proxy=(-u HTTPS_PROXY -u https_proxy -u ALL_PROXY -u all_proxy)
folders=(HOME="$demo/home" TMPDIR="$demo/tmp" WINREG_DIR="$demo/winreg" XDG_DATA_HOME="$demo/data"
  XDG_DESKTOP_DIR="$demo/Desktop" XDG_CONFIG_HOME="$demo/config" XDG_CACHE_HOME="$demo/cache"
  SSL_CERT_FILE="$keys/tls.pem" FAKE_SETUP_VERSION="$version")
uninstall='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvanta Client'
# A value of the product's registry entry, as plain text; empty when there is none.
registered() {
  WINREG_DIR="$demo/winreg" build/bin/winreg get "$uninstall" "$1" 2>/dev/null | cut -f2- || true
}
log="$demo/tmp/orvanta-setup.log"
shortcut="$demo/Desktop/Orvanta Client.lnk"

if [ -n "$(registered InstallLocation)" ]; then
  echo "Installed from an earlier run: Orvanta Client $(registered DisplayVersion) in $(registered InstallLocation)"
  echo "(bash scripts/demo.sh --fresh starts from nothing)"
fi
logged_before=$(stat -c %s "$log" 2>/dev/null || echo 0)
set +e
windowed=0
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && windowed=1
if [ "$windowed" -eq 1 ]; then
  # The web-view runtime that the program looks for, registered for the demo only.
  WINREG_DIR="$demo/winreg" build/bin/winreg set \
    'HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' \
    pv REG_SZ 120.0.1
  echo "Running: orvanta-setup-demo  (serving Orvanta Client $version at $base)"
  echo "The setup window opens: press the button, or first choose another folder or no desktop"
  echo "shortcut under Options. When the install is done the window starts Orvanta Client and closes."
  env "${no_proxy[@]}" "${folders[@]}" GSETTINGS_BACKEND=memory build/bin/orvanta-setup-demo
  code=$?
else
  target="$demo/Orvanta Client"
  echo "Running: orvanta-setup-demo /S \"/D=$target\"  (serving Orvanta Client $version at $base)"
  env -u DISPLAY -u WAYLAND_DISPLAY "${no_proxy[@]}" "${folders[@]}" \
    build/bin/orvanta-setup-demo /S "/D=$target"
  code=$?
fi
set -e

# This run's lines of the setup log, which keeps those of earlier runs.
this_run=$(tail -c +"$((logged_before + 1))" "$log" 2>/dev/null | sed 's/^\[[0-9]*\] //' || true)
echo
if [ -n "$this_run" ]; then
  echo "Setup log of this run ($log):"
  printf '%s\n' "$this_run" | sed 's/^/  /'
fi
# The last word on an install in this run: "installed", "install failed: ...", or none.
outcome=$(printf '%s\n' "$this_run" | grep -E '^(installed$|install failed: )' | tail -n 1 || true)
if [[ $outcome == "install failed: "* ]]; then
  echo "The demo install failed: ${outcome#install failed: }" >&2
  exit 1
elif [ "$code" -ne 0 ]; then
  echo "The demo install failed: orvanta-setup-demo ended with exit code $code." >&2
  exit 1
elif [ "$windowed" -eq 1 ] && [ "$outcome" != installed ]; then
  echo "The window was closed without installing: nothing was installed or changed."
  exit 0
fi

target=$(registered InstallLocation)
if [ -z "$target" ] || [ ! -x "$target/orvanta-launcher.exe" ]; then
  echo "The demo install failed: the product's setup ended with 0 but left no product." >&2
  exit 1
fi
echo "Orvanta Client $(registered DisplayVersion) (demo) is installed."
echo "  Registered location: $target"
if [ -e "$shortcut" ]; then
  echo "  Desktop shortcut:    $shortcut"
else
  echo "  Desktop shortcut:    none"
fi
echo "  Its launcher says:   $("$target/orvanta-launcher.exe")"
