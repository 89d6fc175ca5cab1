#!/usr/bin/env bash
# Builds fernkom and starts it on this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target fernkom -j"$(nproc)" >/dev/null
exec build/fernkom
