#!/usr/bin/env bash
# Builds and runs the store service's benchmark (bench/bench_service.cpp) and prints its three
# results side by side in one run: a module's day read on PostgreSQL directly and through the
# service, the time from a commit to 20 and to 100 listening consoles, and 200 consoles on one
# service with its memory and processor time. It makes its own PostgreSQL cluster, demo and service
# and removes them; a run takes a few minutes. Arguments go to the benchmark: --seconds S (writing
# time of each live run, default 20), --consoles 20,100,200, --days D (telemetry kept, default 3),
# --modules M (modules reporting, each every 5 s; default 100),
# --embedded (also 20 consoles with an embedded store file behind the service), --no-live, and
# Google Benchmark's own flags.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh >/dev/null
# Compiler cache hits across clones of the project in other folders.
export CCACHE_BASEDIR="$(pwd)" CCACHE_NOHASHDIR=true
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 TZ="${TZ:-America/Sao_Paulo}"
cmake --preset default >/dev/null
cmake --build --preset default --target bench_service -j "${QV_BUILD_JOBS:-6}" | tail -n 3
echo "load average before the run: $(cat /proc/loadavg)"
exec build/bench/bench_service "$@"
