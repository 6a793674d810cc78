#!/usr/bin/env bash
# Starts the console built in build/bin with the given arguments (and the settings QUORVANE_SETTINGS
# names), under a virtual X server when no display is found.
set -euo pipefail
# The program's folder: this clone's build, or the one QUORVANE_BIN names (the host checks start
# the build they check).
bin="${QUORVANE_BIN:-$(cd "$(dirname "$0")/.." && pwd)/build/bin}"
# Qt keeps its per-session files in XDG_RUNTIME_DIR; a session without one (a container, su, ssh
# without a login manager) gets a private folder of this user's beside the program's folder.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$(dirname "$bin")/runtime-$(id -u)"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting under a virtual X server (xvfb-run)."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$bin/quorvane" "$@"
fi
exec "$bin/quorvane" "$@"
