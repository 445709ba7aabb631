#!/usr/bin/env bash
# Builds Corvane and runs the main job: the matting benchmark on the bundled sample (whole-image
# solve, single-threaded and on 8 threads, then the processor and its worker solving it in requests of 256 x 256 as the editor does), which writes the solved alpha
# and foreground colours under build/matting-sample/; then pictures of the zooming viewer showing
# every view of the solved sample, under build/view-shots/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
out=build/matting-sample
mkdir -p "$out"
for threads in 1 8; do
  echo
  echo "== matting benchmark, $threads thread(s) =="
  ./build/bench/corvane-matting-bench \
    --image samples/sample.png --trimap samples/sample_trimap.png --alpha samples/sample_alpha.png \
    --threads "$threads" --repeat 5 \
    --out-alpha "$out/alpha_${threads}t.png" --out-foreground "$out/foreground_${threads}t.png"
done
echo
echo "== matting benchmark, processor and worker, requests of 256 x 256 =="
./build/bench/corvane-matting-bench \
  --image samples/sample.png --trimap samples/sample_trimap.png --alpha samples/sample_alpha.png \
  --mode tiled --repeat 3 --out-alpha "$out/alpha_tiled.png" --out-foreground "$out/foreground_tiled.png"
if cmp -s "$out/alpha_1t.png" "$out/alpha_8t.png" && cmp -s "$out/foreground_1t.png" "$out/foreground_8t.png"; then
  echo "1 and 8 threads: identical outputs"
else
  echo "1 and 8 threads: outputs differ" >&2
  exit 1
fi

echo
echo "== the editor window on the bundled sample =="
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} ./build/bench/corvane-window-shots --out build/window-shots
echo "pictures of the window in its five views and of the spill dialog: build/window-shots/*.png"
echo
echo "== view pictures: the viewer showing every view of the solved sample =="
shots=build/view-shots
./build/bench/corvane-view-shots --out "$shots" >/dev/null
echo "pictures of the viewer in $shots/ (full-size renders of each view in $shots/full-size/)"
