#!/usr/bin/env bash
# Installs what is missing, builds the two programs (build/bin/talvoro and
# tlvscheme) and runs talvoro; arguments go to talvoro (bash scripts/run.sh -h
# lists its options). TLV_BUILD_DIR names another build folder than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TLV_BUILD_DIR:-build}
bash scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target tlv_bin
exec "$build/bin/talvoro" "$@"
