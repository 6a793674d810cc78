# Functions shared by the scripts that run a local PostgreSQL cluster (sourced, not run):
# scripts/pg_test_cluster.sh (the test suite's temporary cluster) and scripts/pg_try.sh (a cluster
# to try the shared store on one machine). Run as root, the server runs as the postgres account
# (initdb refuses root).

# The folder of the newest PostgreSQL server's programs.
pg_bin() {
  local dir
  for dir in /usr/lib/postgresql/15/bin $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -rV); do
    if [ -x "$dir/pg_ctl" ]; then echo "$dir"; return 0; fi
  done
  echo "no PostgreSQL server found (scripts/setup.sh installs it)" >&2
  return 1
}

# Runs a command as the server's account: postgres when this script runs as root, else this user.
pg_as_server() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# Gives a folder (and what is in it) to the server's account.
pg_give_to_server() {
  if [ "$(id -u)" = 0 ]; then chown -R postgres: "$@"; fi
}

# A TCP port of 127.0.0.1 that nothing listens on now.
pg_free_port() {
  python3 - <<'PY'
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

# The folder that holds the server's data and socket for the cluster of ROOT: ROOT/server, or,
# when the server's account cannot reach it (a clone in root's home) or its socket path would pass
# the 107 bytes a Unix socket address holds, a folder under /tmp whose path ROOT/server-folder keeps.
# Made on first use.
pg_server_folder() {
  local root="$1" server
  if [ -f "$root/server-folder" ] && [ -d "$(cat "$root/server-folder")" ]; then cat "$root/server-folder"; return 0; fi
  server="$root/server"
  mkdir -p "$server"
  pg_give_to_server "$server"
  if ! pg_as_server test -w "$server" || [ "${#server}" -gt 80 ]; then
    rm -rf "$server"
    server="$(mktemp -d /tmp/qv-pg.XXXXXX)"
    echo "$server" >"$root/server-folder"
    pg_give_to_server "$server"
  fi
  echo "$server"
}

# Starts the cluster of DATA with its socket in SOCK on PORT, listening on LISTEN ('' for the socket
# only); more server settings may follow ("-c name=value" pairs). Its log is DATA/pg.log.
pg_start() {
  local bin="$1" data="$2" sock="$3" port="$4" listen="$5"
  shift 5
  pg_as_server "$bin/pg_ctl" -D "$data" -l "$data/pg.log" -w -t 60 \
    -o "-k $sock -p $port -c listen_addresses='$listen' $*" start >/dev/null 2>&1
}

# Stops the cluster of DATA (mode fast, or immediate) when it runs.
pg_stop() {
  local bin="$1" data="$2" mode="${3:-fast}"
  if [ -f "$data/postmaster.pid" ]; then
    pg_as_server "$bin/pg_ctl" -D "$data" -m "$mode" -t 60 stop >/dev/null 2>&1 || true
  fi
}
