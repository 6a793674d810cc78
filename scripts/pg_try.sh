#!/usr/bin/env bash
# Tries the shared PostgreSQL store on one machine. On its first run it builds the project, makes a
# local cluster in build/pg (listening on a Unix socket and 127.0.0.1 only), provisions the database
# "quorvane", builds the demo customer in it, starts the store service quorvane-server on it (with a
# private CA and certificate made in build/pg/tls, listening on 127.0.0.1 only) and writes a settings
# file per console naming the service; then it starts the console on it. The consoles always go
# through the service and hold no database login: provisioning closes the console and telemetry
# roles' logins, so only the owner and the service log in (a console whose settings name the
# database itself, postgresql://..., refuses to start). Later runs start what is stopped and
# provision the database again, which brings one an earlier build made to this build's rules (and
# closes any client login an earlier build left open). A cluster that is gone (its data lay under /tmp,
# which a restart of the machine empties) or that no longer answers on its socket and port with the
# owner's password is made again, with the database, the demo and both consoles' settings.
#
#   scripts/pg_try.sh              the console of the demo's administrator
#   scripts/pg_try.sh --operator   a second console (its own settings file and session folder), for
#                                  the demo's operator, on the same data; run it beside the first
#   scripts/pg_try.sh --feed       the demo's live telemetry, until Ctrl-C, written through the store
#                                  service with the demo customer's telemetry key
#   scripts/pg_try.sh --start      starts the cluster and the service (making what is missing) without
#                                  a console
#   scripts/pg_try.sh --stop       stops the service and the cluster (build/pg stays; remove it to
#                                  start afresh)
#
# Passwords are generated when the cluster is made and kept in files only their owner reads: the
# database owner's in build/pg/owner.pgpass, the service's login's in build/pg/server-password (and in
# the service's settings file build/pg/server/quorvane.json), the demo users' in build/pg/password.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
. scripts/pg_cluster_lib.sh

mode=administrator
case "${1:-}" in
--operator) mode=operator ;;
--feed) mode=feed ;;
--start) mode=start ;;
--stop) mode=stop ;;
"") ;;
*)
  echo "usage: scripts/pg_try.sh [--operator | --feed | --start | --stop]" >&2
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
tools="$root/build/bin"

secret() { python3 -c 'import secrets; print(secrets.token_urlsafe(24))'; }
port() { cat "$pg/port" 2>/dev/null || true; }
as_owner() {
  PGPASSFILE="$pg/owner.pgpass" PGOPTIONS="-c client_min_messages=warning" \
    "$bin/psql" -h "$sock" -p "$(port)" -U postgres -d postgres -w -q "$@"
}
owner_store() { echo "host=$sock port=$(port) dbname=quorvane user=postgres passfile=$pg/owner.pgpass"; }
admin_tool() { "$tools/quorvane-admin" --store "$(owner_store)" "$@"; }

# ---- The cluster -------------------------------------------------------------------------------

# Forgets what was made in a cluster that is no more: the demo, the roles' passwords and the
# consoles' settings and sessions (the outbox stays).
forget_cluster() {
  service_down
  rm -f "$pg/port" "$pg/owner.pgpass" "$pg/login.txt" "$pg/password.txt" "$pg/telemetry-customers" \
    "$pg/console-password" "$pg/server-password" "$pg/telemetry.key"
  rm -rf "$pg/administrator" "$pg/operator"
}

make_cluster() {
  echo "Making a PostgreSQL cluster in $server ..."
  forget_cluster
  rm -rf "$data" "$sock"
  mkdir -p "$data" "$sock"
  chmod 700 "$data" "$sock"
  pg_give_to_server "$server"
  (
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
  )
}

# Starts the cluster when it is not running; a port another program took meanwhile is replaced by
# a free one.
start_cluster() {
  if pg_as_server "$bin/pg_ctl" -D "$data" status >/dev/null 2>&1; then
    return 0
  fi
  [ -n "$(port)" ] || pg_free_port >"$pg/port"
  pg_start "$bin" "$data" "$sock" "$(port)" 127.0.0.1 && return 0
  pg_free_port >"$pg/port"
  pg_start "$bin" "$data" "$sock" "$(port)" 127.0.0.1 && return 0
  echo "The PostgreSQL server did not start; its log:" >&2
  tail -n 30 "$data/pg.log" >&2 || true
  return 1
}

# The cluster, made when it is gone and made again when its owner cannot sign in on its socket and
# port, started, and answering.
cluster_up() {
  if [ ! -f "$data/PG_VERSION" ]; then
    make_cluster
  fi
  if ! start_cluster || ! as_owner -c "SELECT 1" >/dev/null 2>&1; then
    echo "The cluster in $server does not answer on its socket and port with the owner's password; it is made again."
    pg_stop "$bin" "$data" immediate
    make_cluster
    start_cluster
    as_owner -c "SELECT 1" >/dev/null
  fi
}

cluster_down() {
  pg_stop "$bin" "$data" fast
  echo "The cluster in $server is stopped."
}

# ---- The database, its demo and its roles -----------------------------------------------------

database_up() {
  local exists
  exists="$(as_owner -tA -c "SELECT 1 FROM pg_database WHERE datname = 'quorvane'")"
  # The demo writes login.txt last: a database left by a run that stopped half-way is made again.
  if [ ! -f "$pg/login.txt" ] || [ "$exists" != 1 ]; then
    rm -f "$pg/login.txt" "$pg/telemetry-customers" "$pg/telemetry.key"
    as_owner -c "DROP DATABASE IF EXISTS quorvane WITH (FORCE)" -c "CREATE DATABASE quorvane"
    admin_tool provision
    admin_tool demo --password-file "$pg/password.txt" --login-file "$pg/login.txt"
  else
    # A database an earlier build provisioned gets this build's rules (nothing changes when it has them).
    admin_tool provision
  fi
  # The telemetry role writes the demo customer's reports (--feed); given once, as an administrator would.
  if [ ! -f "$pg/telemetry-customers" ]; then
    admin_tool telemetry-customers --set demo
    touch "$pg/telemetry-customers"
  fi
  # The feeder's key for the demo customer (--feed), made once and kept where only you read it; the
  # store keeps its hash.
  if [ ! -f "$pg/telemetry.key" ]; then
    (umask 077 && admin_tool telemetry-key demo | tail -n 1 >"$pg/telemetry.key.new")
    mv "$pg/telemetry.key.new" "$pg/telemetry.key"
  fi
  # Only the owner and the store service log in (provisioning closed the client roles' logins): the
  # consoles reach the data through the service.
  rm -f "$pg/console-password"
  # The service's login signs in with the password its settings give.
  if [ ! -f "$pg/server-password" ] \
    || ! PGPASSWORD="$(cat "$pg/server-password")" "$bin/psql" -h "$sock" -p "$(port)" -U quorvane_server \
      -d quorvane -w -q -c "SELECT 1" >/dev/null 2>&1; then
    [ -f "$pg/server-password" ] || (umask 077 && secret >"$pg/server-password")
    admin_tool set-role-password server <"$pg/server-password"
  fi
}

# ---- The store service --------------------------------------------------------------------------

tls="$pg/tls"
service="$pg/server"
service_port() { cat "$service/port" 2>/dev/null || true; }
service_pid() { cat "$service/pid" 2>/dev/null || true; }
service_running() { local p; p="$(service_pid)"; [ -n "$p" ] && kill -0 "$p" 2>/dev/null; }

# A CA of the try-it's own and the service's certificate for 127.0.0.1 and localhost, signed by it.
tls_up() {
  [ -f "$tls/ca.pem" ] && [ -f "$tls/server.pem" ] && [ -f "$tls/server.key" ] && return 0
  mkdir -p "$tls"
  chmod 700 "$tls"
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
  (cd "$tls" && umask 077 \
    && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >server.ext \
    && openssl req -x509 "${ec[@]}" -days 3650 -subj "/CN=Quorvane try-it CA" -keyout ca.key -out ca.pem 2>/dev/null \
    && openssl req "${ec[@]}" -subj /CN=localhost -keyout server.key -out server.csr 2>/dev/null \
    && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 825 -extfile server.ext \
      -out server.pem 2>/dev/null)
}

service_up() {
  tls_up
  mkdir -p "$service"
  chmod 700 "$service"
  [ -n "$(service_port)" ] || pg_free_port >"$service/port"
  (umask 077 && python3 - "$service/quorvane.json" "$sock" "$(port)" "$pg/server-password" "$(service_port)" "$tls" \
    "$pg/outbox" <<'PY'
import json, sys
target, sock, port, password_file, service_port, tls, outbox = sys.argv[1:]
settings = {
    "store": {
        "url": "host=%s port=%s dbname=quorvane user=quorvane_server" % (sock, port),
        "password": open(password_file).read().strip(),
        "outbox": outbox,
    },
    "server": {
        "listen": "127.0.0.1",
        "port": int(service_port),
        "certificate": tls + "/server.pem",
        "privateKey": tls + "/server.key",
    },
}
json.dump(settings, open(target, "w"), indent=2)
PY
  )
  # A service started with other settings (a new cluster port or password) starts again.
  if service_running && cmp -s "$service/quorvane.json" "$service/running.json"; then return 0; fi
  service_down
  cp "$service/quorvane.json" "$service/running.json"
  : >"$service/server.log"
  # In a session of its own: Ctrl-C in the terminal of the console or the feed that started it
  # leaves it serving the others.
  setsid nohup "$tools/quorvane-server" --settings "$service/quorvane.json" >>"$service/server.log" 2>&1 &
  echo $! >"$service/pid"
  for _ in $(seq 1 100); do
    grep -q "listening on" "$service/server.log" && return 0
    service_running || break
    sleep 0.2
  done
  echo "pg_try: the store service did not start; its log:" >&2
  cat "$service/server.log" >&2
  exit 1
}

service_down() {
  local p
  p="$(service_pid)"
  if [ -n "$p" ] && kill -0 "$p" 2>/dev/null; then
    kill "$p" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -f "$service/pid" "$service/running.json"
}

# Everything the consoles and the feed use, started (and made where it is missing).
services_up() {
  cluster_up
  database_up
  service_up
}

services_down() {
  service_down
  cluster_down
}

# ---- The consoles -------------------------------------------------------------------------------

# One settings file and one session folder per console; the store's part of the settings follows
# the service (its address and its CA), the rest stays as edited.
settings_for() {
  local who="$1" folder="$pg/$1"
  mkdir -p "$folder"
  chmod 700 "$folder"
  (umask 077 && python3 - "$root/settings/quorvane.example.json" "$folder/quorvane.json" "$(service_port)" \
    "$tls/ca.pem" "$folder" "$pg/outbox" <<'PY'
import json, os, sys
example, target, service_port, ca, folder, outbox = sys.argv[1:]
settings = json.load(open(target if os.path.exists(target) else example))
store = {
    "url": "wss://127.0.0.1:%s" % service_port,
    "ca": ca,
    "path": folder + "/store.sqlite",
    "outbox": outbox,
}
if settings.get("store") != store:
    settings["store"] = store
    json.dump(settings, open(target, "w"), indent=2, ensure_ascii=False)
PY
  )
  echo "$folder/quorvane.json"
}

if [ "$mode" = stop ]; then
  services_down
  exit 0
fi

bash scripts/setup.sh
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

services_up
admin_settings="$(settings_for administrator)"
operator_settings="$(settings_for operator)"

if [ "$mode" = feed ]; then
  # Through the store service, with the demo customer's telemetry key: the feeder holds no
  # database login either.
  exec "$tools/quorvane-admin" --store "wss://127.0.0.1:$(service_port)" feed --ca "$tls/ca.pem" \
    --key-file "$pg/telemetry.key"
fi

echo
if [ "$mode" = start ]; then
  echo "The cluster in $server runs, with the demo in the database quorvane (port $(port)),"
  echo "and the store service on wss://127.0.0.1:$(service_port) (log: $service/server.log)."
  echo "Settings:     $admin_settings (the demo's administrator), $operator_settings (its operator)"
  echo "Consoles:     scripts/pg_try.sh   scripts/pg_try.sh --operator   Live telemetry: scripts/pg_try.sh --feed"
  exit 0
fi
if [ "$mode" = operator ]; then
  settings="$operator_settings"
  echo "Sign in with: operador@example.com (the demo's operator)"
else
  settings="$admin_settings"
  echo "Sign in with: $(cat "$pg/login.txt")"
fi
export QUORVANE_SETTINGS="$settings"
echo "Password:     in $pg/password.txt"
echo "Store:        the store service wss://127.0.0.1:$(service_port) on the PostgreSQL database quorvane, settings in $settings"
echo "Second console: scripts/pg_try.sh --operator   Live telemetry: scripts/pg_try.sh --feed"
echo

exec bash scripts/start_console.sh
