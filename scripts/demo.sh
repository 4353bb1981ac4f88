#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program in a scratch
# temporary folder and registry folder, away from the user's own.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target orvanta-setup

scratch=$(mktemp -d)
mkdir -p "$scratch/tmp" "$scratch/winreg"
echo "Starting build/bin/orvanta-setup /S (scratch folder: $scratch)"
set +e
TMPDIR="$scratch/tmp" WINREG_DIR="$scratch/winreg" build/bin/orvanta-setup /S
code=$?
set -e
echo "exit code: $code"
