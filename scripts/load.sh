#!/usr/bin/env bash
# Builds the server, starts it on a demo configuration in a temporary folder (free loopback ports),
# puts the web layer under load with bench/load.py and prints its report.
# Arguments go to load.py (defaults: --sessions 500 --concurrency 64 --seconds 60), e.g.
#   scripts/load.sh --seconds 20 --concurrency 32
# LOAD_PROGRAM names another program of bench/ to run the same way, e.g. the anonymous-session benchmark
# or the limits benchmark (fairness, idle connections, memory of start requests):
#   LOAD_PROGRAM=anonymous_sessions.py scripts/load.sh --requests 10000
#   LOAD_PROGRAM=web_limits.py scripts/load.sh all
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TELVORA_BUILD_DIR:-$root/build}
python=/usr/bin/python3

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

work=$(mktemp -d -t telvora-load.XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

read -r http_port ftp_port < <("$python" - <<'PY'
import socket
held = []
for _ in range(2):
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    held.append(s)
print(*(s.getsockname()[1] for s in held))
PY
)

settings="$work/telvora.ini"
config="$build/tools/telvora-config/telvora-config"
"$config" --file "$settings" init --demo --var "$work/var" >/dev/null
"$config" --file "$settings" set HTTPPort "$http_port"
"$config" --file "$settings" set FTPPort "$ftp_port"

"$build/telvora" --config "$settings" >"$work/server.log" 2>&1 &
server_pid=$!

# Wait (bounded) until the HTTP port answers.
if ! "$python" - "$http_port" "$server_pid" <<'PY'
import http.client, os, sys, time
port, pid = int(sys.argv[1]), int(sys.argv[2])
deadline = time.monotonic() + 30
while time.monotonic() < deadline:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        sys.exit(1)
    try:
        c = http.client.HTTPConnection('127.0.0.1', port, timeout=2)
        c.request('GET', '/static/telvora.css')
        c.getresponse().read()
        sys.exit(0)
    except OSError:
        time.sleep(0.1)
sys.exit(1)
PY
then
  echo "load.sh: the server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi

status=0
program=${LOAD_PROGRAM:-load.py}
extra=()
[ "$program" = web_limits.py ] && extra=(--ftp-port "$ftp_port")
"$python" "$root/bench/$program" "$@" --url "http://127.0.0.1:$http_port/" --pid "$server_pid" "${extra[@]}" || status=$?

kill -TERM "$server_pid"
server_status=0
wait "$server_pid" || server_status=$?
server_pid=
if [ "$server_status" -ne 0 ]; then
  echo "load.sh: the server stopped with status $server_status:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
exit "$status"
