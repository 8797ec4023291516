#!/usr/bin/env bash
# Runs the benchmarks: the database on SQLite and on a throwaway PostgreSQL server, and FTP uploads.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TELVORA_BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_database bench_ftp bench_grid bench_occurrences bench_reports bench_plugin_upload bench_requests bench_charts bench_occurrence_search

source "$root/scripts/throwaway-postgres.sh"
trap stop_throwaway_postgres EXIT
start_throwaway_postgres
"$build/bench/bench_database" "$@"
"$build/bench/bench_grid" "$@"
"$build/bench/bench_occurrences" "$@"
"$build/bench/bench_requests" "$@"
"$build/bench/bench_occurrence_search"
"$build/bench/bench_ftp"
"$build/bench/bench_reports"
"$build/bench/bench_plugin_upload"
"$build/bench/bench_charts" "$@"
