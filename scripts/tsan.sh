#!/usr/bin/env bash
# Builds the library and its tests with ThreadSanitizer (clang) in
# build-tsan/ and runs the tests that use several threads: configuration
# changes while tracking, several faces tracked at once on OpenMP's threads,
# two runners of one model on two threads, concurrent plug-in loads.
#
#   scripts/tsan.sh [CTEST_REGEX]
#
# OpenMP's runtime is clang's (libomp), told by its Archer tool about its own
# synchronisation, so that TSan sees the ordering of OpenMP's barriers and
# tasks instead of reporting them as races; scripts/tsan.supp leaves out the
# runtime's own internal locks.  Any other report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
regex="${1:-Concurrency|Concurrent|TwoThreads|FacesOfAPhotoArePickedUp|EachSlotIsTold|SeveralFaces}"

pack="$PWD/build/data/"
archer=$(ls /usr/lib/llvm-*/lib/libarcher.so 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$archer" ]; then
  echo "tsan.sh: clang's libarcher.so (package libomp-dev) is missing" >&2
  exit 1
fi

echo "== thread sanitizer build"
mkdir -p build-tsan
cmake -S . -B build-tsan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVIX_SANITIZE_THREAD=ON -DORVIX_BUILD_APPS=OFF -DORVIX_BUILD_BENCH=OFF \
  -DORVIX_DATAPACK_DIR="$pack" -DORVIX_DATAPACK_WORK_DIR="$PWD/build/datapack/" > build-tsan/configure.log
cmake --build build-tsan -j"$jobs" > build-tsan/build.log 2>&1 || { tail -n 40 build-tsan/build.log; exit 1; }

echo "== tests under ThreadSanitizer ($archer)"
OMP_TOOL_LIBRARIES="$archer" ARCHER_OPTIONS="verbose=1" \
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=4 suppressions=$PWD/scripts/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -R "$regex"
