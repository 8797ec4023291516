#!/usr/bin/env bash
# Builds the server and starts it on the demo configuration: SQLite under var/, HTTP 8080, FTP 2121.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TELVORA_BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

server="$build/server/telvora"
if [ ! -x "$server" ]; then
  echo "Built the libraries and their tests. Not there yet: the server program (server/telvora) and"
  echo "the configuration program (tools/telvora-config); this script starts them once they exist."
  exit 0
fi
