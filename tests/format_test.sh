#!/usr/bin/env bash
# Usage: format_test.sh SOURCE_DIR
# Every C++ source keeps the style that .clang-format states.
set -euo pipefail
cd "$1"
find benchmarks framework product tests tools -name '*.cpp' -o -name '*.h' | sort | xargs clang-format --dry-run --Werror
