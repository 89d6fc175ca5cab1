#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what clang-format makes of it (.clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."
format="${CLANG_FORMAT:-clang-format}"
git ls-files -z '*.cpp' '*.hpp' | xargs -0 "$format" --dry-run -Werror
echo "format: every C++ file is as clang-format writes it"
