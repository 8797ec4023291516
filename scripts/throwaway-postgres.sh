#!/usr/bin/env bash
# Sourced by the test and bench scripts: starts a PostgreSQL 15 server of its own in a temporary folder,
# on a free loopback port, and stops it with stop_throwaway_postgres. As root, initdb runs as "postgres".
# Sets TELVORA_TEST_PG to the SOCI connection string of its database "telvora_test".

start_throwaway_postgres() {
  local bin=/usr/lib/postgresql/15/bin
  PG_TMP=$(mktemp -d)
  chmod 755 "$PG_TMP"
  mkdir "$PG_TMP/pg"
  PG_PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  local run=()
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres:postgres "$PG_TMP/pg"
    run=(runuser -u postgres --)
  fi
  chmod 700 "$PG_TMP/pg"
  "${run[@]}" "$bin/initdb" -D "$PG_TMP/pg/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >"$PG_TMP/initdb.log" 2>&1 \
    || { cat "$PG_TMP/initdb.log"; return 1; }
  "${run[@]}" "$bin/pg_ctl" -D "$PG_TMP/pg/data" -l "$PG_TMP/pg/server.log" -w \
    -o "-p $PG_PORT -k $PG_TMP/pg -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=300" start >/dev/null \
    || { cat "$PG_TMP/pg/server.log"; return 1; }
  psql -q -h 127.0.0.1 -p "$PG_PORT" -U postgres -c 'create database telvora_test' >/dev/null
  # Once for the whole database: each test's schema finds it there instead of creating it in its own
  # schema, whose drop would take the extension away from the tests running beside it.
  psql -q -h 127.0.0.1 -p "$PG_PORT" -U postgres -d telvora_test -c 'create extension pg_trgm schema public' >/dev/null
  export TELVORA_TEST_PG="postgresql:host=127.0.0.1 port=$PG_PORT dbname=telvora_test user=postgres"
}

stop_throwaway_postgres() {
  [ -n "${PG_TMP:-}" ] || return 0
  local run=()
  [ "$(id -u)" -eq 0 ] && run=(runuser -u postgres --)
  "${run[@]}" /usr/lib/postgresql/15/bin/pg_ctl -D "$PG_TMP/pg/data" -m fast stop >/dev/null 2>&1 || true
  rm -rf "$PG_TMP"
  PG_TMP=
}
