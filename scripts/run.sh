#!/usr/bin/env bash
# Builds Corvane and runs the main job: a whole filter call of the module in the stand-in host on
# the bundled sample. With a usable display the editor opens for you: paint, press Done, and the
# layer and its mask are written to build/corvane-run/out/. Without one, a recorded painting
# session is replayed in the editor (background, foreground, Auto Fill, the unknown brush along
# the hairy outline, Done), and the layer, its mask and screenshots of the window are written
# under build/corvane-run/, with the written matte's error against the sample's true alpha.
# Then the engine's benchmark on the same sample (1, 2 and 8 threads and the default count, which
# must give identical outputs, and the controller with its worker in 256 x 256 requests), and
# pictures of the editor window in its five views and of the zooming viewer in every view.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"

run=build/corvane-run
rm -rf "$run"
mkdir -p "$run"
host=(./build/hostsim/corvane-host --module build/host/module/libcorvane.so
      --layer photo=samples/sample.png,mask --target 0:rgb --state "$run/state" --out "$run/out"
      --true-alpha samples/sample_alpha.png)

display_usable() {
  [ -n "${DISPLAY:-}" ] || return 1
  if command -v xdpyinfo >/dev/null; then
    timeout 5 xdpyinfo >/dev/null 2>&1
  else
    [ -S "/tmp/.X11-unix/X${DISPLAY#*:}" ] || [ -S "/tmp/.X11-unix/X$(echo "${DISPLAY#*:}" | cut -d. -f1)" ]
  fi
}

echo
if display_usable; then
  echo "== the filter on samples/sample.png: paint in the editor, then press Done =="
  "${host[@]}" --platform xcb
else
  echo "== the filter on samples/sample.png: no display, so a painting session is replayed =="
  cat tests/e2e/paint_sample.replay tests/e2e/done.replay > "$run/session.replay"
  QT_QPA_PLATFORM=offscreen "${host[@]}" --replay "$run/session.replay" --screenshot-dir "$run/shots" \
    | grep -v '^replay: screenshot' 
  echo "screenshots of the editor window: $run/shots/*.png"
fi
echo "written layer and mask: $run/out/photo.png, $run/out/photo.mask.png"

out=build/matting-sample
mkdir -p "$out"
for threads in 1 2 8 0; do
  echo
  echo "== matting benchmark, $threads thread(s) =="
  ./build/bench/corvane-matting-bench \
    --image samples/sample.png --trimap samples/sample_trimap.png --alpha samples/sample_alpha.png \
    --threads "$threads" --repeat 3 \
    --out-alpha "$out/alpha_${threads}t.png" --out-foreground "$out/foreground_${threads}t.png"
done
echo
echo "== matting benchmark, processor and worker, requests of 256 x 256 =="
./build/bench/corvane-matting-bench \
  --image samples/sample.png --trimap samples/sample_trimap.png --alpha samples/sample_alpha.png \
  --mode tiled --repeat 1 --out-alpha "$out/alpha_tiled.png" --out-foreground "$out/foreground_tiled.png"
for threads in 2 8 0; do
  if cmp -s "$out/alpha_1t.png" "$out/alpha_${threads}t.png" \
    && cmp -s "$out/foreground_1t.png" "$out/foreground_${threads}t.png"; then
    echo "1 and $threads thread(s) (0: the default count): identical outputs"
  else
    echo "1 and $threads thread(s) (0: the default count): outputs differ" >&2
    exit 1
  fi
done
echo
echo "== the editor window on the bundled sample =="
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} ./build/bench/corvane-window-shots --out build/window-shots
echo "pictures of the window in its five views and of the spill dialog: build/window-shots/*.png"
echo
echo "== view pictures: the viewer showing every view of the solved sample =="
shots=build/view-shots
./build/bench/corvane-view-shots --out "$shots" >/dev/null
echo "pictures of the viewer in $shots/ (full-size renders of each view in $shots/full-size/)"
