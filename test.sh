#!/usr/bin/env bash
# Builds incrementally, then runs every test through ctest. Extra arguments go to ctest
# (for example: ./test.sh -R norva_json).
set -euo pipefail
cd "$(dirname "$0")"
./build.sh
cd build
ctest --output-on-failure -j"$(nproc)" "$@"
