#!/usr/bin/env bash
# Starts the console built in build/bin with the given arguments (and the settings QUORVANE_SETTINGS
# names), under a virtual X server when no display is found.
set -euo pipefail
bin="$(cd "$(dirname "$0")/.." && pwd)/build/bin"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting under a virtual X server (xvfb-run)."
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$bin/quorvane" "$@"
fi
exec "$bin/quorvane" "$@"
