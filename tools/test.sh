#!/usr/bin/env bash
# Installs what is missing, builds fernkom and every test, and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DFERNKOM_TESTS=ON -DFERNKOM_REQUIRE_VTERM=ON \
      -DFERNKOM_WERROR="${FERNKOM_WERROR:-OFF}"
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure --no-tests=error -j"$(nproc)" --timeout 600
