#!/usr/bin/env bash
# Makes a passwordless minisign key pair whose public-key file has the form
# the program compiles in: 152 characters of Base64. minisign writes the key
# id in its comment without leading zeros, so about one key in sixteen comes
# out shorter; such a key is made again.
#   scripts/make-signing-key.sh PUBLIC_KEY_FILE SECRET_KEY_FILE
set -euo pipefail
for _ in $(seq 64); do
  minisign -G -W -f -p "$1" -s "$2" >/dev/null
  [ "$(base64 -w0 "$1" | wc -c)" -eq 152 ] && exit 0
done
echo "make-signing-key: no key of the compiled-in form after 64 tries" >&2
exit 1
