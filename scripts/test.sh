#!/usr/bin/env bash
# Builds everything and runs every test: unit and widget tests (headless), the host program under a
# virtual X server, and the Win32 layer under wine. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# Compiler cache hits across clones of the project in other folders.
export CCACHE_BASEDIR="$(pwd)" CCACHE_NOHASHDIR=true
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 TZ=America/Sao_Paulo
jobs="$(nproc)"
# A compiler warning fails the build. Given on every configure: the cache keeps what an earlier
# configure (scripts/run.sh, a developer's own) set.
cmake --preset default -DQV_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$(( jobs > 4 ? 4 : jobs ))"
