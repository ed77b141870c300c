#!/usr/bin/env bash
# Sends a Scheme file to a running talvoro process and prints the reply:
#   bash scripts/send.sh FILE [PORT]     (PORT: 7010, "primary process")
set -euo pipefail
file=${1:?usage: send.sh FILE [PORT]}
port=${2:-7010}
exec 3<>"/dev/tcp/127.0.0.1/$port"
IFS= read -r -d '' greeting <&3 || true
printf '%s\x17' "$(cat "$file")" >&3
IFS= read -r -d '' reply <&3 || true
printf '%s\n' "$reply"
exec 3>&-
