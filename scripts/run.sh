#!/usr/bin/env bash
# Builds the console and starts it on the embedded store. On the first run it creates a demo
# customer in build/demo/store.sqlite and prints the sign-in.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

bash scripts/setup.sh
# Compiler cache hits across clones of the project in other folders.
export CCACHE_BASEDIR="$(pwd)" CCACHE_NOHASHDIR=true
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

bin="$root/build/bin"
demo="$root/build/demo"
mkdir -p "$demo"
settings="$bin/quorvane.json"
if [ ! -f "$settings" ]; then
  sed -e "s#@STORE@#$demo/store.sqlite#" -e "s#@OUTBOX@#$demo/outbox#" settings/quorvane.example.json > "$settings"
fi
export QUORVANE_SETTINGS="$settings"

# The demo writes login.txt last: a store without it is left from a first run that stopped
# half-way, and is put aside before the demo is built again.
if [ ! -f "$demo/login.txt" ]; then
  if [ -e "$demo/store.sqlite" ]; then
    aside="$demo/incomplete-$(date +%Y%m%d-%H%M%S)"
    mkdir -p "$aside"
    mv "$demo"/store.sqlite* "$aside"/
    echo "An incomplete demo store was moved to $aside"
  fi
  "$bin/quorvane-admin" --store "$demo/store.sqlite" demo --password-file "$demo/password.txt" --login-file "$demo/login.txt"
fi
echo
echo "Sign in with: $(cat "$demo/login.txt" 2>/dev/null || echo 'see build/demo/login.txt')"
echo "Password:     in $demo/password.txt"
echo "Mails the console sends (password reset, invitations) are written to $demo/outbox/"
echo "Live telemetry: in a second terminal run  build/bin/quorvane-admin --store build/demo/store.sqlite feed"
echo

exec bash scripts/start_console.sh "$@"
