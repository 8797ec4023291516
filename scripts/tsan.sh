#!/usr/bin/env bash
# Builds everything with ThreadSanitizer in its own build folder and runs the tests there, the database
# tests on SQLite and on a throwaway PostgreSQL server. For maintainers hunting data races; not run by CI.
# Arguments go to ctest (e.g. -R Ftp). A test whose process had a race report fails; the reports are
# written one file per process to $build/tsan-reports/ and summed up at the end.
# Known: the tests that send mail crash under ThreadSanitizer, which does not know the helper thread of
# glibc's getaddrinfo_a that VMime resolves names with; leave them out with -E 'SMTP|EmailMessage|Recovery'.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TELVORA_TSAN_BUILD_DIR:-$root/build-tsan}
jobs=${TELVORA_TSAN_JOBS:-$(nproc)}

"$root/scripts/install-deps.sh"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DTELVORA_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" -j "$jobs"

source "$root/scripts/throwaway-postgres.sh"
trap stop_throwaway_postgres EXIT
start_throwaway_postgres
export TELVORA_REQUIRE_PG=1

rm -rf "$build/tsan-reports"
mkdir -p "$build/tsan-reports"
export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 exitcode=66 log_path=$build/tsan-reports/report ${TSAN_OPTIONS:-}"
# ThreadSanitizer of GCC 12 cannot map its shadow memory under the address randomisation of newer kernels.
norandom=()
setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)

status=0
"${norandom[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 "$@" || status=$?
reports=$(find "$build/tsan-reports" -type f | wc -l)
echo "tsan: $reports report file(s) in $build/tsan-reports"
if [ "$reports" -gt 0 ]; then
  grep -h "SUMMARY: ThreadSanitizer" "$build/tsan-reports"/* | sort | uniq -c | sort -rn
fi
exit "$status"
