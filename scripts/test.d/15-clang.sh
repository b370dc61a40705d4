#!/usr/bin/env bash
# The sanitizer build compiled with clang as well (compile only): the fuzzing builds need clang,
# so code that only g++ accepts is caught here.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset test-clang >/dev/null
cmake --build --preset test-clang -j "$(nproc)"
