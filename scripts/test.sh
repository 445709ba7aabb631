#!/usr/bin/env bash
# Checks the layout of the C++ files the change touches, then builds and runs every test: the
# plain build (all tests, widget tests on the offscreen platform), then the engine and threading
# tests under AddressSanitizer+UBSan and under ThreadSanitizer, each in a build tree of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/check-format.sh

jobs=$(nproc)
build() { # <dir> <cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCORVANE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 600

build build-asan -DCORVANE_SANITIZER=address -DCORVANE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir build-asan -j "$jobs" -L engine --output-on-failure --timeout 900

build build-tsan -DCORVANE_SANITIZER=thread -DCORVANE_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build-tsan -j "$jobs" -L engine --output-on-failure --timeout 900

echo "all tests passed"
