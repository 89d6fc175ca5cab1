#!/usr/bin/env bash
# Builds fernkom (installing the compiler, CMake and make first where they are missing) and
# starts it on this terminal. Arguments go to fernkom: bash tools/run.sh 127.0.0.1 8080
# The build's progress goes to standard error, so standard output is fernkom's alone.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v cmake >/dev/null || ! command -v make >/dev/null || ! command -v c++ >/dev/null; then
    bash tools/setup.sh build
fi
echo "run: building build/fernkom" >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >&2
cmake --build build --target fernkom -j"$(nproc)" >&2
exec build/fernkom "$@"
