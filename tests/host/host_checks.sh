#!/usr/bin/env bash
# Starts the built console under a virtual X server as a user would: the window must appear titled
# "Quorvane Valdomar" at 1280 x 720, closing it must end the program with code 0, and started by
# scripts/start_console.sh in a session without XDG_RUNTIME_DIR Qt must not complain; when the store
# cannot be set up the window must still appear and closing it end the program with another code;
# without data/app.so the program must end with code 1 and say why. QV_HOST_SHOTS names a folder
# for a screenshot of the failed start.
set -uo pipefail

bin="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/quorvane-host.XXXXXX)"
trap 'rm -rf "$work"' EXIT
failures=0
passes=0
ok() { echo "ok: $*"; passes=$((passes + 1)); }
bad() { echo "FAILED: $*"; failures=$((failures + 1)); }

command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (run scripts/setup.sh)"; exit 1; }

cat > "$work/settings.json" <<JSON
{"store": {"path": "$work/store.sqlite", "outbox": "$work/outbox"}}
JSON
export QUORVANE_SETTINGS="$work/settings.json" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export LANG=C.UTF-8
unset QT_QPA_PLATFORM

# Started as scripts/run.sh starts it, in a session without a runtime folder of its own.
cat > "$work/session.sh" <<SH
env -u XDG_RUNTIME_DIR QUORVANE_BIN="$bin" bash "$here/../../scripts/start_console.sh" > "$work/out.log" 2> "$work/err.log" &
pid=\$!
geometry=\$(python3 "$here/x11_window.py" geometry "Quorvane Valdomar" 30)
echo "\$geometry" > "$work/geometry"
python3 "$here/x11_window.py" close "Quorvane Valdomar" 5
for i in \$(seq 1 300); do kill -0 \$pid 2>/dev/null || break; sleep 0.1; done
if kill -0 \$pid 2>/dev/null; then kill -9 \$pid; echo 124 > "$work/rc"; else wait \$pid; echo \$? > "$work/rc"; fi
SH
xvfb-run -a -s "-screen 0 1920x1080x24" bash "$work/session.sh"

read -r x y w h < "$work/geometry" || true
if [ "${w:-}" = 1280 ] && [ "${h:-}" = 720 ]; then ok "window titled Quorvane Valdomar at ${w}x${h}"; else bad "window geometry '${x:-} ${y:-} ${w:-} ${h:-}'"; cat "$work/err.log"; fi
rc="$(cat "$work/rc" 2>/dev/null || echo none)"
if [ "$rc" = 0 ]; then ok "closing the window ends with code 0"; else bad "exit code after close: $rc"; cat "$work/err.log"; fi
if ! grep -q "XDG_RUNTIME_DIR" "$work/err.log"; then ok "the start script gives Qt a runtime folder"; else bad "runtime folder: $(grep XDG_RUNTIME_DIR "$work/err.log")"; fi

# A store that cannot be made (both cloud set-ups fail): the window still appears, with the reason,
# and closing it ends the program with a code that is not 0.
cat > "$work/broken.json" <<JSON
{"store": {"path": "/proc/quorvane-host-check/store.sqlite"}}
JSON
cat > "$work/broken.sh" <<SH
QUORVANE_SETTINGS="$work/broken.json" "$bin/quorvane" > "$work/broken.out" 2> "$work/broken.err" &
pid=\$!
geometry=\$(python3 "$here/x11_window.py" geometry "Quorvane Valdomar" 30)
echo "\$geometry" > "$work/broken.geometry"
# Only the picture waits (for the reason to be drawn); no check depends on it.
if [ -n "\${QV_HOST_SHOTS:-}" ] && command -v import >/dev/null; then sleep 1; import -window root "\$QV_HOST_SHOTS/failed-start.png"; fi
python3 "$here/x11_window.py" close "Quorvane Valdomar" 5
for i in \$(seq 1 300); do kill -0 \$pid 2>/dev/null || break; sleep 0.1; done
if kill -0 \$pid 2>/dev/null; then kill -9 \$pid; echo 124 > "$work/broken.rc"; else wait \$pid; echo \$? > "$work/broken.rc"; fi
SH
xvfb-run -a -s "-screen 0 1920x1080x24" bash "$work/broken.sh"
read -r x y w h < "$work/broken.geometry" || true
if [ "${w:-}" = 1280 ]; then ok "a failed start shows the window"; else bad "failed start: no window ('${w:-}')"; cat "$work/broken.err"; fi
rc="$(cat "$work/broken.rc" 2>/dev/null || echo none)"
if [ "$rc" != 0 ] && [ "$rc" != 124 ] && [ "$rc" != none ]; then ok "closing it after a failed start ends with code $rc"; else bad "exit code after a failed start: $rc"; cat "$work/broken.err"; fi

# Without the application library.
mkdir -p "$work/noapp/data"
cp -a "$bin/quorvane" "$bin"/lib*.so* "$work/noapp/" 2>/dev/null
xvfb-run -a "$work/noapp/quorvane" > "$work/noapp.out" 2> "$work/noapp.err"
rc=$?
if [ $rc = 1 ] && grep -q "app.so" "$work/noapp.err"; then ok "missing data/app.so ends with code 1 and names it"; else bad "missing app.so: code $rc, stderr: $(cat "$work/noapp.err")"; fi

echo "$passes passed, $failures failed"
[ $failures = 0 ]
