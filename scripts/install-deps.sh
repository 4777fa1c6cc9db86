#!/usr/bin/env bash
# Installs the Debian packages that building and testing the SDK needs.
# On a machine that already has them all it does nothing (unless CI is set,
# where it always asks apt so that a missing package can never hide).
#
#   install-deps.sh [--reference]
#
# --reference also installs dlib and its 68-point shape predictor, which only
# the landmark_reference benchmark uses (bench/landmarks); without them that
# benchmark is not built and everything else is the same.
set -euo pipefail

reference=0
for arg in "$@"; do
  case "$arg" in
    --reference) reference=1 ;;
    *) echo "usage: $0 [--reference]" >&2; exit 2 ;;
  esac
done

PACKAGES=(
  cmake
  g++
  make
  pkg-config
  libopencv-dev
  libssl-dev
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  # the TF_CPU plug-in: XNNPACK, and the thread-pool header its header
  # includes (the package does not depend on it)
  libxnnpack-dev
  libpthreadpool-dev
  # the Debian package: dpkg-shlibdeps computes its dependencies
  dpkg-dev
  file
  # regenerate the ONNX fixtures of the plug-in tests and the benchmark
  python3-onnx
  python3-numpy
  # build the data pack: convert, adapt and check the networks
  python3-opencv
  # the Python module (also needs python3-numpy, above) and its tests
  pybind11-dev
  python3-dev
  python3-pytest
  # the window test of orvix-track --show: a virtual X server and its
  # screenshot tool
  xvfb
  x11-apps
  # fuzzing (libFuzzer) and ThreadSanitizer builds: clang with its sanitizer
  # runtimes, and its OpenMP runtime with the Archer tool for ThreadSanitizer
  clang
  libclang-rt-14-dev
  libomp-dev
)

if [ "$reference" -eq 1 ]; then
  PACKAGES+=(libdlib-dev libdlib-data)
fi

# The data pack fetches its source models with npm.  Machines of this kind
# usually have Node.js already; otherwise Debian's packages provide it.
if ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -eq 0 ] && [ -z "${CI:-}" ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y "${PACKAGES[@]}"
