#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the database tests on SQLite and on a throwaway
# PostgreSQL server that this script starts and stops.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TELVORA_BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

source "$root/scripts/throwaway-postgres.sh"
trap stop_throwaway_postgres EXIT
start_throwaway_postgres
export TELVORA_REQUIRE_PG=1
echo "PostgreSQL for the tests: $TELVORA_TEST_PG"

ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The browser roads: headless Chromium against servers started by the tests.
TELVORA_BUILD_DIR="$build" "$root/tests/e2e/run.sh"
