#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
set -euo pipefail

packages=(
  cmake g++ make pkg-config git
  libgtest-dev libgmock-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev nlohmann-json3-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  minisign openssl curl python3
  nginx-light
  chromium xvfb xauth
  openbox xfwm4 dbus-daemon
  sway xwayland x11-xserver-utils grim wtype
  fusefat dosfstools
)
# Node.js may come from elsewhere with its own npm; only add Debian's when absent.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

# One query for all of them: installed ones print "install ok installed NAME".
installed=$(dpkg-query -W -f='${Status} ${Package}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  [[ $'\n'$installed$'\n' == *$'\n'"install ok installed $package"$'\n'* ]] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
