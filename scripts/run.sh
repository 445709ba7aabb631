#!/usr/bin/env bash
# Builds Corvane and runs the main job with the stand-in host.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} ./build/hostsim/corvane-hostsim
