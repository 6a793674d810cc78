#!/usr/bin/env bash
# Tries the shared PostgreSQL store on one machine. On its first run it builds the project, makes a
# local cluster in build/pg (listening on a Unix socket and 127.0.0.1 only), provisions the database
# "quorvane", builds the demo customer in it and writes a settings file per console; then it starts
# the console on it. Later runs provision the database again, which brings one an earlier build made
# to this build's rules.
#
#   scripts/pg_try.sh              the console of the demo's administrator
#   scripts/pg_try.sh --operator   a second console (its own settings file and session folder), for
#                                  the demo's operator, on the same data; run it beside the first
#   scripts/pg_try.sh --feed       the demo's live telemetry into the database, until Ctrl-C, written as
#                                  the database's telemetry role (the owner's login switched to it)
#   scripts/pg_try.sh --stop       stops the cluster (build/pg stays; remove it to start afresh)
#
# Passwords are generated on the first run and kept in files only their owner reads: the database
# owner's in build/pg/owner.pgpass, the consoles' role's in build/pg/console-password (and in the
# consoles' settings files, store.password), the demo users' in build/pg/password.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
. scripts/pg_cluster_lib.sh

mode=administrator
case "${1:-}" in
--operator) mode=operator ;;
--feed) mode=feed ;;
--stop) mode=stop ;;
"") ;;
*)
  echo "usage: scripts/pg_try.sh [--operator | --feed | --stop]" >&2
  exit 2
  ;;
esac

bin="$(pg_bin)"
pg="$root/build/pg"
mkdir -p "$pg"
chmod 700 "$pg"
server="$(pg_server_folder "$pg")"
data="$server/data"
sock="$server/sock"

if [ "$mode" = stop ]; then
  pg_stop "$bin" "$data" fast
  echo "The cluster in $server is stopped."
  exit 0
fi

bash scripts/setup.sh
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
tools="$root/build/bin"

secret() { python3 -c 'import secrets; print(secrets.token_urlsafe(24))'; }

# The cluster: made once, started when it is not running.
if [ ! -f "$data/PG_VERSION" ]; then
  echo "Making a PostgreSQL cluster in $server ..."
  rm -rf "$data" "$sock"
  mkdir -p "$data" "$sock"
  chmod 700 "$data" "$sock"
  pg_give_to_server "$server"
  umask 077
  secret >"$pg/owner-password"
  # The server's account reads the first password from a file of its own, removed right after.
  install -m 600 "$pg/owner-password" "$server/initdb-password"
  pg_give_to_server "$server/initdb-password"
  pg_as_server "$bin/initdb" -D "$data" -U postgres -E UTF8 --locale=C.UTF-8 --auth=scram-sha-256 \
    --pwfile="$server/initdb-password" >"$pg/initdb.log" 2>&1 || { cat "$pg/initdb.log" >&2; exit 1; }
  rm -f "$server/initdb-password"
  # Every role signs in with its password, over the socket or from this machine only.
  pg_as_server sh -c "printf 'local all all scram-sha-256\nhost all all 127.0.0.1/32 scram-sha-256\n' >'$data/pg_hba.conf'"
  pg_free_port >"$pg/port"
  # libpq's password file: host, port, database, role, password.
  printf '*:*:*:postgres:%s\n' "$(cat "$pg/owner-password")" >"$pg/owner.pgpass"
  rm -f "$pg/owner-password"
  umask 022
fi
port="$(cat "$pg/port")"
if ! pg_as_server "$bin/pg_ctl" -D "$data" status >/dev/null 2>&1; then
  if ! pg_start "$bin" "$data" "$sock" "$port" 127.0.0.1; then
    echo "The PostgreSQL server did not start; its log:" >&2
    tail -n 30 "$data/pg.log" >&2 || true
    exit 1
  fi
fi

owner="host=$sock port=$port dbname=quorvane user=postgres passfile=$pg/owner.pgpass"
as_owner() { PGPASSFILE="$pg/owner.pgpass" PGOPTIONS="-c client_min_messages=warning" "$bin/psql" -h "$sock" -p "$port" -U postgres -d postgres -q "$@"; }
# The demo writes login.txt last: a database left by a first run that stopped half-way is made again.
if [ ! -f "$pg/login.txt" ]; then
  rm -f "$pg/telemetry-customers"
  as_owner -c "DROP DATABASE IF EXISTS quorvane WITH (FORCE)" -c "CREATE DATABASE quorvane"
  "$tools/quorvane-admin" --store "$owner" provision
  "$tools/quorvane-admin" --store "$owner" demo --password-file "$pg/password.txt" --login-file "$pg/login.txt"
else
  # A database an earlier build provisioned gets this build's rules (nothing changes when it has them).
  "$tools/quorvane-admin" --store "$owner" provision
fi
# The telemetry role writes the demo customer's reports (--feed); given once, as an administrator would.
if [ ! -f "$pg/telemetry-customers" ]; then
  "$tools/quorvane-admin" --store "$owner" telemetry-customers --set demo
  touch "$pg/telemetry-customers"
fi
if [ ! -f "$pg/console-password" ]; then
  (umask 077 && secret >"$pg/console-password.new")
  "$tools/quorvane-admin" --store "$owner" set-role-password console <"$pg/console-password.new"
  mv "$pg/console-password.new" "$pg/console-password"
fi

# One settings file and one session folder per console.
settings_for() {
  local who="$1" folder="$pg/$1"
  mkdir -p "$folder"
  chmod 700 "$folder"
  if [ ! -f "$folder/quorvane.json" ]; then
    (umask 077 && python3 - "$root/settings/quorvane.example.json" "$folder/quorvane.json" "$sock" "$port" \
      "$pg/console-password" "$folder" "$pg/outbox" <<'PY'
import json, sys
example, target, sock, port, password_file, folder, outbox = sys.argv[1:]
settings = json.load(open(example))
settings["store"] = {
    "url": "host=%s port=%s dbname=quorvane user=quorvane_console" % (sock, port),
    "password": open(password_file).read().strip(),
    "path": folder + "/store.sqlite",
    "outbox": outbox,
}
json.dump(settings, open(target, "w"), indent=2, ensure_ascii=False)
PY
    )
  fi
  echo "$folder/quorvane.json"
}

if [ "$mode" = feed ]; then
  exec "$tools/quorvane-admin" --store "$owner" feed
fi

settings="$(settings_for "$mode")"
export QUORVANE_SETTINGS="$settings"
echo
if [ "$mode" = operator ]; then
  echo "Sign in with: operador@example.com (the demo's operator)"
else
  echo "Sign in with: $(cat "$pg/login.txt")"
fi
echo "Password:     in $pg/password.txt"
echo "Store:        PostgreSQL database quorvane on $sock (port $port), settings in $settings"
echo "Second console: scripts/pg_try.sh --operator   Live telemetry: scripts/pg_try.sh --feed"
echo

exec bash scripts/start_console.sh
