#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 (14 lacks std::source_location) (ASan + UBSan) and runs each for SECONDS seconds
# (default 20) on its seed corpus in tests/fuzz/corpus/<name>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
bash tools/setup.sh fuzz
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-16 \
      -DFERNKOM_FUZZ=ON -DFERNKOM_TESTS=OFF -DFERNKOM_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)"
for source in tests/fuzz/*_fuzz.cpp; do
    name="$(basename "$source" .cpp)"
    corpus="tests/fuzz/corpus/${name%_fuzz}"
    work="build-fuzz/corpus/${name%_fuzz}"
    mkdir -p "$work"
    [ -d "$corpus" ] && cp -n "$corpus"/* "$work"/ 2>/dev/null || true
    echo "fuzz: $name for ${seconds}s"
    "build-fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 "$work" 2>&1 | tail -n 12
done
