#!/usr/bin/env bash
# The program's main job, end to end on this machine: installs what is needed,
# builds, makes a demo signing key and TLS certificate, builds a demo
# configuration of the program whose download server is a local HTTPS server
# on 127.0.0.1, signs the stand-in product setup, serves manifest and setup,
# and runs the program, which installs the demo product into build/demo.
# With a display ($DISPLAY set) it opens the setup's window, with the demo's
# web-view runtime registered in the demo's own registry folder; without one
# it runs the silent installer.
# Everything it writes stays in build/demo: not the user's home, not the
# user's registry folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh
demo="$root/build/demo"
rm -rf "$demo"
mkdir -p "$demo"/{keys,www,tmp,winreg,data,Desktop,home,config,cache}

# A demo signing key and a certificate for 127.0.0.1.
scripts/make-signing-key.sh "$demo/keys/demo.pub" "$demo/keys/demo.key"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$demo/keys/tls.key" -out "$demo/keys/tls.pem" 2>/dev/null

# A free port for the demo server.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="https://127.0.0.1:$port/"

cmake -S . -B build -DORVANTA_DEMO_DOWNLOAD_BASE="$base" \
  -DORVANTA_DEMO_UPDATER_KEY="$(base64 -w0 "$demo/keys/demo.pub")" >/dev/null
cmake --build build -j"$(nproc)" --target orvanta-setup-demo fake-product-setup winreg

# The stand-in product setup, signed as the product's setup, and its manifest.
setup="$demo/www/orvanta-client-setup.exe"
cp build/bin/fake-product-setup "$setup"
minisign -S -s "$demo/keys/demo.key" -m "$setup" -x "$setup.minisig" -t "Orvanta Client demo" >/dev/null
python3 - "$demo" "$base" <<'PY'
import base64, json, os, sys
demo, base = sys.argv[1], sys.argv[2]
setup = os.path.join(demo, "www", "orvanta-client-setup.exe")
with open(setup + ".minisig", "rb") as f:
    signature = base64.b64encode(f.read()).decode()
manifest = {"version": "1.0.0", "url": base + "files/orvanta-client-setup.exe",
            "signature": signature, "setupSize": os.path.getsize(setup),
            "binary": "orvanta-launcher.exe", "size": 200000}
routes = {"/launcher/beta/setup.json": {"body": json.dumps(manifest)},
          "/files/orvanta-client-setup.exe": {"body_file": setup}}
with open(os.path.join(demo, "routes.json"), "w") as f:
    json.dump(routes, f)
PY

python3 tests/fixtures/https_server.py --cert "$demo/keys/tls.pem" --key "$demo/keys/tls.key" \
  --routes "$demo/routes.json" --log "$demo/requests.log" --port "$port" >"$demo/server.out" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q PORT "$demo/server.out" 2>/dev/null && break; sleep 0.1; done

# The demo's own folders: the user's home, registry, desktop and settings stay untouched.
no_proxy=(-u HTTPS_PROXY -u https_proxy -u ALL_PROXY -u all_proxy)
folders=(HOME="$demo/home" TMPDIR="$demo/tmp" WINREG_DIR="$demo/winreg" XDG_DATA_HOME="$demo/data"
  XDG_DESKTOP_DIR="$demo/Desktop" XDG_CONFIG_HOME="$demo/config" XDG_CACHE_HOME="$demo/cache"
  SSL_CERT_FILE="$demo/keys/tls.pem")

set +e
if [ -n "${DISPLAY:-}" ]; then
  # The web-view runtime that the program looks for, registered for the demo only.
  WINREG_DIR="$demo/winreg" build/bin/winreg set \
    'HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' \
    pv REG_SZ 120.0.1
  echo "Running: orvanta-setup-demo  (server $base)"
  echo "The setup window opens: press Install, or choose another folder under Options first."
  echo "When the install is done the window starts Orvanta Client and closes."
  env -u WAYLAND_DISPLAY "${no_proxy[@]}" "${folders[@]}" GDK_BACKEND=x11 GSETTINGS_BACKEND=memory \
    build/bin/orvanta-setup-demo
  code=$?
  target=$(WINREG_DIR="$demo/winreg" build/bin/winreg get \
    'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvanta Client' InstallLocation \
    2>/dev/null | cut -f2-)
else
  target="$demo/Orvanta Client"
  echo "Running: orvanta-setup-demo /S \"/D=$target\"  (server $base)"
  env -u DISPLAY -u WAYLAND_DISPLAY "${no_proxy[@]}" "${folders[@]}" \
    build/bin/orvanta-setup-demo /S "/D=$target"
  code=$?
fi
set -e

echo
if [ -f "$demo/tmp/orvanta-setup.log" ]; then
  echo "Setup log ($demo/tmp/orvanta-setup.log):"
  sed 's/^/  /' "$demo/tmp/orvanta-setup.log"
fi
echo "Exit code: $code"
if [ "$code" -ne 0 ] || [ -z "$target" ] || [ ! -x "$target/orvanta-launcher.exe" ]; then
  echo "The demo install failed (or the window was closed before it)." >&2
  exit 1
fi
echo
echo "Orvanta Client (demo) is installed in: $target"
echo "Registered as: $(WINREG_DIR="$demo/winreg" build/bin/winreg get \
  'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvanta Client' InstallLocation)"
echo "Its launcher says: $("$target/orvanta-launcher.exe")"
