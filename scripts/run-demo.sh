#!/usr/bin/env bash
# Builds the server and starts it on the demo configuration: SQLite under var/, HTTP 8080, FTP 2121.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TELVORA_BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

settings="$root/var/telvora.ini"
if [ ! -f "$settings" ]; then
  "$build/tools/telvora-config/telvora-config" --file "$settings" init --demo --var "$root/var"
  echo "Wrote the demo configuration $settings"
fi
exec "$build/telvora" --config "$settings"
