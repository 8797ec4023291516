#!/usr/bin/env bash
# Browser tests: headless Chromium through playwright-core against the built server.
# Usage: tests/e2e/run.sh [BUILD_DIR] [node --test arguments…]
#   BUILD_DIR defaults to $TELVORA_BUILD_DIR, then to build/ at the top of the repository.
#   TELVORA_E2E_KEEP=1 keeps every test's temporary folder (settings, database, screenshots).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

build=${TELVORA_BUILD_DIR:-$root/build}
if [ $# -gt 0 ] && [ -d "$1" ]; then
  build=$1
  shift
fi
build=$(cd "$build" && pwd)
if [ ! -x "$build/telvora" ] || [ ! -x "$build/tools/telvora-config/telvora-config" ]; then
  echo "run.sh: no built server in $build (build it first: cmake --build $build)" >&2
  exit 2
fi

missing=()
[ -x /usr/bin/chromium ] || missing+=(chromium)
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cd "$here"
if [ -f package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
else
  npm install --no-audit --no-fund --loglevel=error >/dev/null
fi

export TELVORA_BUILD_DIR=$build
# One server and one browser at a time keeps a small machine responsive.
exec node --test --test-concurrency=1 "$@"
