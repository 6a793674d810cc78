#!/usr/bin/env bash
# The temporary PostgreSQL cluster the test suite shares (a ctest fixture runs it).
#   pg_test_cluster.sh start ROOT TEMPLATE_TOOL   initdb + start in ROOT, then TEMPLATE_TOOL provisions
#                                                 the template database the tests copy
#   pg_test_cluster.sh stop ROOT                  stops it and removes ROOT
# The cluster listens on a Unix socket in ROOT only (no TCP), on a port no other server of this
# machine uses. The tests read where it is from ROOT/cluster.env (lines "host=..." and "port=...").
# Run as root, the server runs as the postgres account (initdb refuses root); its data and socket
# folders are in ROOT/server, or, when that account cannot reach ROOT (a clone in root's home), in a
# folder under /tmp whose path ROOT/server-folder keeps. A cluster a killed run left behind is
# stopped and removed by the next start.
set -euo pipefail

action="${1:?start or stop}"
root="${2:?cluster folder}"

. "$(dirname "$0")/pg_cluster_lib.sh"
bin="$(pg_bin)"

stop_cluster() {
  local server
  if [ -f "$root/server-folder" ]; then server="$(cat "$root/server-folder")"; else server="$root/server"; fi
  pg_stop "$bin" "$server/data" "${1:-immediate}"
  rm -rf "$server" "$root"
}

case "$action" in
stop)
  stop_cluster fast
  echo "pg_test_cluster: stopped"
  ;;
start)
  tool="${3:?template tool}"
  stop_cluster
  mkdir -p "$root"
  server="$(pg_server_folder "$root")"
  mkdir -p "$server/data" "$server/sock"
  chmod 700 "$server/data" "$server/sock"
  pg_give_to_server "$server"
  pg_as_server "$bin/initdb" -D "$server/data" -A trust -U postgres -E UTF8 --locale=C.UTF-8 --no-sync \
    >"$server/initdb.log" 2>&1 || { cat "$server/initdb.log" >&2; exit 1; }
  # The postgres account enters without a password (the tests' administrator); every other role
  # signs in with its password, so that the tests can check refused credentials.
  printf 'local all postgres trust\nlocal all all scram-sha-256\n' >"$server/data/pg_hba.conf"
  port=""
  for attempt in 1 2 3; do
    port="$(pg_free_port)"
    # Unix socket only; durability is not wanted of a cluster that is removed after the run.
    if pg_start "$bin" "$server/data" "$server/sock" "$port" "" \
      -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300; then
      break
    fi
    port=""
    if ! grep -q "could not create lock file\|Address already in use" "$server/data/pg.log" 2>/dev/null; then break; fi
  done
  if [ -z "$port" ]; then
    echo "pg_test_cluster: the server did not start; its log:" >&2
    cat "$server/data/pg.log" >&2 || true
    exit 1
  fi
  printf 'host=%s\nport=%s\n' "$server/sock" "$port" >"$root/cluster.env"
  if ! "$tool" "host=$server/sock port=$port user=postgres dbname=postgres"; then
    echo "pg_test_cluster: the template database could not be provisioned; the server's log:" >&2
    tail -n 50 "$server/data/pg.log" >&2 || true
    exit 1
  fi
  echo "pg_test_cluster: started on $server/sock port $port"
  ;;
*)
  echo "usage: pg_test_cluster.sh start ROOT TEMPLATE_TOOL | stop ROOT" >&2
  exit 2
  ;;
esac
