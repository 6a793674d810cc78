#!/usr/bin/env bash
# Kills a writer of the embedded store (SIGKILL) at random moments, over and over, while the sqlite3
# command line holds a read snapshot (no checkpoint can pass it) and another program checkpoints, both
# killed with it; after each kill a fresh sqlite3 open (it recovers the log) checks the file whole and
# the store must hold every write it confirmed. Writes of every size are mixed, some larger than the
# store's page cache.
#   bash scripts/kill_soak.sh [kills] [folder] [seed]   (after a build: build/tests/cloud_test_store_kill)
set -euo pipefail
cd "$(dirname "$0")/.."
kills="${1:-100}"
folder="${2:-$(mktemp -d)}"
seed="${3:-$RANDOM}"
command -v sqlite3 >/dev/null || { echo "the sqlite3 command line is needed (apt-get install sqlite3)" >&2; exit 1; }
[ -x build/tests/cloud_test_store_kill ] || { echo "build the tests first (build/tests/cloud_test_store_kill)" >&2; exit 1; }
mkdir -p "$folder/bin"
# A copy of the program and the project's libraries beside it: a build meanwhile changes nothing here.
cp build/tests/cloud_test_store_kill build/bin/*.so "$folder/bin/"
bin="$folder/bin/cloud_test_store_kill"
store="$folder/store.sqlite"
export QUORVANE_TEST_KILL_STORE="$store" QUORVANE_SOAK_LOG="$folder/confirmed.log"
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8
run_case() { "$bin" --gtest_also_run_disabled_tests --gtest_filter="KillSoak.DISABLED_$1" >"$folder/$1.out" 2>&1; }
# In the background, as the program itself, so that $! is the process to kill.
start_case() { (exec "$bin" --gtest_also_run_disabled_tests --gtest_filter="KillSoak.DISABLED_$1" >"$folder/$1.out" 2>&1) & }

trap 'kill -9 $(jobs -p) 2>/dev/null || true' EXIT

# The store exists before the others open it.
run_case Verify || { cat "$folder/Verify.out"; exit 1; }

rm -f "$folder/reader.in"
mkfifo "$folder/reader.in"
echo "seed $seed"
failures=0
start=$(date +%s)
for ((k = 1; k <= kills; k++)); do
  sqlite3 "$store" <"$folder/reader.in" >/dev/null 2>&1 & reader=$!
  exec 9>"$folder/reader.in"
  printf 'BEGIN;\nSELECT count(*) FROM doc_rows;\n' >&9
  start_case Checkpointer; checkpointer=$!
  export QUORVANE_SOAK_SEED=$((seed * 1000 + k)); start_case Writer; writer=$!
  # Between a fifth of a second and twelve seconds: in the middle of large and small commits, and
  # after one while the writer is idle.
  sleep "$(awk -v r=$RANDOM 'BEGIN { printf "%.2f", 0.2 + (r % 1180) / 100 }')"
  # Every program that had the file open ends at once, so that the next open recovers the log as
  # the kill left it.
  kill -9 "$writer" "$reader" "$checkpointer" 2>/dev/null || true
  wait "$writer" "$reader" "$checkpointer" 2>/dev/null || true
  exec 9>&-
  integrity="$(sqlite3 "$store" 'PRAGMA integrity_check' 2>&1)"
  if [ "$integrity" != ok ]; then
    echo "kill $k: integrity_check: $integrity"; failures=$((failures + 1))
  fi
  if grep -q "write not confirmed" "$folder/Writer.out"; then
    echo "kill $k: the writer saw a write refused:"; cat "$folder/Writer.out"; failures=$((failures + 1))
  fi
  if run_case Verify; then
    echo "kill $k: $(grep -m1 '^confirmed' "$folder/Verify.out"), integrity ok"
  else
    echo "kill $k: FAILED"; cat "$folder/Verify.out"; failures=$((failures + 1))
  fi
done
echo "$kills kills in $(( $(date +%s) - start )) s, $(grep -c . "$QUORVANE_SOAK_LOG") confirmed writes, $failures failed checks"
[ "$failures" -eq 0 ]
