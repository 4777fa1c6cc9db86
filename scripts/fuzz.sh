#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a while.
#
#   scripts/fuzz.sh [--seconds N] [--runs R] [--jobs J] [--merge] [TARGET ...]
#
#   --seconds N  time per target (default 60)
#   --runs R     instead, executions per target
#   --jobs J     targets run at once (default: the number of cores)
#   --merge      afterwards, minimise what the run found into the corpora kept
#                in the repository (tests/fuzz/corpus/<target>/); such a run
#                seeds from the kept corpora and our own fixtures only
#   TARGET       fuzz_fdp, fuzz_track, ...; default all
#
# Seeds: the kept corpus, our own fixtures, and (except with --merge) the
# matching files of the data pack (build/data, built by the release build)
# and for the track target frames cut from the pack's demo photos.  New
# inputs go to a scratch corpus in build-fuzz/work/; a crash leaves its input
# in build-fuzz/artifacts/ and makes the script fail.  Per target it prints the
# executions, the executions per second and the coverage (edges, features).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
runs=0
jobs=$(nproc 2>/dev/null || echo 2)
merge=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --merge) merge=1; shift ;;
    -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

all=(fuzz_fdp fuzz_tracker_configuration fuzz_model_configuration fuzz_neuralnet_config fuzz_mesh
     fuzz_aux_file fuzz_lbf fuzz_vino fuzz_tf_program fuzz_track)
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

pack="$PWD/build/data"
if [ ! -f "$pack/orvix-tracker.cfg" ]; then
  echo "fuzz.sh: no data pack in build/data (run the release build first)" >&2
  exit 1
fi

echo "== fuzz build"
mkdir -p build-fuzz
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVIX_FUZZ=ON -DORVIX_BUILD_TESTS=OFF -DORVIX_BUILD_APPS=OFF -DORVIX_BUILD_BENCH=OFF \
  -DORVIX_DATAPACK_DIR="$pack/" > build-fuzz/configure.log
cmake --build build-fuzz -j"$jobs" --target "${targets[@]}" > build-fuzz/build.log 2>&1 || { tail -n 40 build-fuzz/build.log; exit 1; }

# Seeds per target: our own fixtures, and unless the run is to refresh the
# kept corpora, the data pack's files (they carry data of the networks and
# meshes the pack is made from, which the repository does not keep).
own_seeds() {
  case "$1" in
    fuzz_fdp) ls tests/data/candide/*.fdp data/examples/*.fdp ;;
    fuzz_tracker_configuration) ls data/pack/orvix-tracker.cfg tests/data/candide/hand_tracker.cfg data/examples/tracker.cfg ;;
    fuzz_neuralnet_config) ls data/pack/NeuralNet.cfg ;;
    fuzz_model_configuration) ls tests/data/candide/hand_model.cfg data/examples/example_model.cfg ;;
    fuzz_mesh) ls tests/data/candide/*.wfm data/examples/*.wfm ;;
  esac
}
pack_seeds() {
  case "$1" in
    fuzz_fdp) ls "$pack"/face-model/*.fdp ;;
    fuzz_tracker_configuration) ls "$pack"/orvix-tracker.cfg ;;
    fuzz_model_configuration) ls "$pack"/face-model/*.cfg ;;
    fuzz_neuralnet_config) ls "$pack"/NeuralNet.cfg ;;
    fuzz_mesh) ls "$pack"/face-model/*.wfm ;;
    fuzz_aux_file) find "$pack"/nn -name aux_file.bin ;;
    fuzz_vino) find "$pack"/nn -name '*.vino' -o -name '*.tflite' ;;
  esac
}

# Frames for the track target: an 8-byte header (see tests/fuzz/FuzzTrack.cpp)
# and the pixels of a face cut from a demo photo, grey and colour.
track_seeds() {
  /usr/bin/python3 - "$1" "$PWD/build/datapack/demo" <<'EOF'
import glob, os, sys
import cv2
out, demo = sys.argv[1], sys.argv[2]
photos = sorted(glob.glob(os.path.join(demo, "*.pgm")))[:2]
for k, path in enumerate(photos):
    image = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    if image is None:
        continue
    small = cv2.resize(image, (160, 120))
    colour = cv2.cvtColor(small, cv2.COLOR_GRAY2BGR)
    for name, pixels, fmt in (("grey", small, 2), ("bgr", colour, 1)):
        header = bytes([159, 119, fmt, 8, 6, 40, 0, 128])
        with open(os.path.join(out, "photo%d-%s" % (k, name)), "wb") as f:
            f.write(header * 2 + pixels.tobytes())
EOF
}

top="$PWD"
# A run that refreshes the kept corpora starts from a clean scratch corpus,
# so that nothing grown from the data pack's files gets in.
work=build-fuzz/work
if [ "$merge" -eq 1 ]; then
  work=build-fuzz/work-own
  rm -rf "$work"
fi
mkdir -p "$work" build-fuzz/artifacts build-fuzz/logs
run_target() {
  local target="$1"
  local kept="tests/fuzz/corpus/$target"
  local scratch="$work/corpus/$target"
  local seeds="build-fuzz/seeds/$target"
  rm -rf "$seeds"
  mkdir -p "$scratch" "$seeds" "$kept"
  for file in $(own_seeds "$target" 2>/dev/null); do
    cp "$file" "$seeds/$(echo "$file" | tr '/' '_')"
  done
  # The plug-in test networks, packed with the model key.
  if [ "$target" = fuzz_vino ] && [ -x build/tools/vino-pack/orvix-vino-pack ]; then
    build/tools/vino-pack/orvix-vino-pack pack tests/data/ovplugin/grey_conv.onnx "$seeds/grey_conv.vino" \
      --channels 1 --height 8 --width 8 > /dev/null || true
  fi
  if [ "$merge" -eq 0 ]; then
    for file in $(pack_seeds "$target" 2>/dev/null); do
      cp "$file" "$seeds/$(echo "$file" | tr '/' '_')"
    done
    if [ "$target" = fuzz_track ]; then track_seeds "$seeds"; fi
    if [ "$target" = fuzz_tf_program ]; then
      for dir in "$pack"/nn/*/; do
        ORVIX_FUZZ_TF_SEEDS="$dir:$top/$seeds" ./build-fuzz/tests/fuzz/fuzz_tf_program -runs=0 > /dev/null 2>&1 || true
      done
    fi
  fi
  local extra=()
  [ "$target" = fuzz_track ] && extra+=(-max_len=65536)
  if [ "$runs" -gt 0 ]; then extra+=(-runs="$runs"); else extra+=(-max_total_time="$seconds"); fi
  # In a folder of its own: a tracker configuration may name a log file,
  # which is written relative to the working folder.
  local here="$work/run/$target"
  mkdir -p "$here"
  (cd "$here" && "$top/build-fuzz/tests/fuzz/$target" -timeout=60 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$top/build-fuzz/artifacts/$target-" "${extra[@]}" \
    "$top/$scratch" "$top/$kept" "$top/$seeds") > build-fuzz/logs/"$target".log 2>&1
}

summary() {
  local target="$1"
  local log="build-fuzz/logs/$target.log"
  local runs speed cov
  runs=$(grep 'stat::number_of_executed_units:' "$log" | awk '{print $2}' | tail -n 1)
  speed=$(grep 'stat::average_exec_per_sec:' "$log" | awk '{print $2}' | tail -n 1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)
  printf '%-28s %10s runs %7s/s  %s\n' "$target" "${runs:-?}" "${speed:-?}" "${cov:-}"
}

if [ "$runs" -gt 0 ]; then
  echo "== fuzzing, $runs executions per target, $jobs at once"
else
  echo "== fuzzing, $seconds s per target, $jobs at once"
fi
failed=()
pids=()
names=()
for target in "${targets[@]}"; do
  run_target "$target" &
  pids+=($!)
  names+=("$target")
  if [ ${#pids[@]} -ge "$jobs" ]; then
    if ! wait "${pids[0]}"; then failed+=("${names[0]}"); fi
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then failed+=("${names[$i]}"); fi
done

for target in "${targets[@]}"; do
  summary "$target"
done

if [ "$merge" -eq 1 ]; then
  for target in "${targets[@]}"; do
    kept="tests/fuzz/corpus/$target"
    fresh="build-fuzz/merged/$target"
    rm -rf "$fresh"
    mkdir -p "$fresh"
    (cd "$work/run/$target" && "$top/build-fuzz/tests/fuzz/$target" -merge=1 "$top/$fresh" "$top/$kept" \
      "$top/$work/corpus/$target") > build-fuzz/logs/"$target"-merge.log 2>&1
    rm -rf "$kept"
    mv "$fresh" "$kept"
    echo "$target: $(ls "$kept" | wc -l) inputs kept"
  done
fi

if [ ${#failed[@]} -gt 0 ]; then
  for target in "${failed[@]}"; do
    echo "== $target failed:"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' build-fuzz/logs/"$target".log | head -n 20
  done
  exit 1
fi
