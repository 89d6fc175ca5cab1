#!/usr/bin/env bash
# Builds fernkom and runs whole sessions of it under valgrind's memcheck on a pseudo-terminal
# against a partner on 127.0.0.1 (tools/valgrind_session.py); fails on any memcheck error or
# leak. Arguments go to the driver: scenario names, or --binary PATH for another build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh build valgrind
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target fernkom -j"$(nproc)" >/dev/null
exec python3 tools/valgrind_session.py "$@"
