#!/usr/bin/env bash
# Checks the SDK as its users get it, from a finished build (default build/,
# with the data pack and the sample video):
#   1. `cmake --install` into a scratch prefix; examples/track-video built
#      against it with find_package and with pkg-config, and run;
#   2. the Debian package (`cpack -G DEB`) unpacked into a scratch root, the
#      example built against that and run, and the README's C++ and Python
#      examples compiled / run as written against it;
#   3. with --system: the package installed with apt-get, the example built
#      against /usr without any search path, then the package removed again.
# Prints the package's size and dependencies.
#
#   scripts/check-install.sh [--build DIR] [--system]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
system=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --system) system=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--system]" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
video="$build/samples/franck.mp4"
frames=30
jobs=$(nproc 2>/dev/null || echo 2)
for needed in "$video" "$build/data/orvix-tracker.cfg"; do
  if [ ! -e "$needed" ]; then
    echo "check-install.sh: $needed is missing; build the SDK first" >&2
    exit 1
  fi
done

work="$build/install-check"
rm -rf "$work"
mkdir -p "$work"

# Builds examples/track-video in $1 with the remaining arguments as cmake
# options, runs it on the first frames of the sample video with the data
# pack found by the package, and checks that a face was tracked.
build_and_run_example() {
  local dir="$1"; shift
  cmake -S examples/track-video -B "$dir" "$@" > "$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j"$jobs" > "$dir.build.log" 2>&1 || { cat "$dir.build.log"; return 1; }
  "$dir/track-video" "$video" "" "$frames" > "$dir.out"
  local tracked
  tracked=$(grep -c " status 1 " "$dir.out" || true)
  echo "   $(basename "$dir"): $tracked of $frames frames tracked; frame 0: $(head -n 1 "$dir.out" | cut -c1-90)"
  [ "$tracked" -gt 0 ]
}

# The first fenced block of the given language in the README.
readme_block() {
  awk -v lang="$1" '
    !inside && $0 == "```" lang { inside = 1; next }
    inside && $0 == "```" { exit }
    inside { print }' README.md
}

echo "== install into a scratch prefix"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log"
# The installed tool finds the installed data pack by itself.
(cd "$work" && "$prefix/bin/orvix-track" "$video" --frames 10 --jsonl prefix-track.jsonl > prefix-track.txt 2>&1)
echo "   installed orvix-track: $(grep -c '"status":1,' "$work/prefix-track.jsonl" || true) of 10 frames tracked"
build_and_run_example "$work/find-package" -DCMAKE_PREFIX_PATH="$prefix"
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" build_and_run_example "$work/pkg-config" -DUSE_PKG_CONFIG=ON

echo "== Debian package"
(cd "$build" && cpack -G DEB > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$build"/orvix-sdk_*.deb)
root="$work/root"
dpkg-deb -x "$deb" "$root"
echo "   $(basename "$deb"): $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "   depends: $(dpkg-deb -f "$deb" Depends)"
echo "   recommends: $(dpkg-deb -f "$deb" Recommends); suggests: $(dpkg-deb -f "$deb" Suggests)"
build_and_run_example "$work/deb-find-package" -DCMAKE_PREFIX_PATH="$root/usr"
PKG_CONFIG_PATH="$root/usr/lib/pkgconfig" build_and_run_example "$work/deb-pkg-config" -DUSE_PKG_CONFIG=ON

echo "== the README's examples against the unpacked package"
readme_block cpp > "$work/readme-example.cpp"
# The README compiles with `pkg-config`, for a package installed in /usr; a
# scratch root also needs the run path of its library folder.
g++ -std=c++17 -o "$work/readme-example" "$work/readme-example.cpp" \
  $(PKG_CONFIG_PATH="$root/usr/lib/pkgconfig" pkg-config --cflags --libs orvix-sdk) -Wl,-rpath,"$root/usr/lib"
(cd "$work" && timeout 120 ./readme-example "$video" "$root/usr/share/orvix-sdk/orvix-tracker.cfg" | head -n 3 > readme-example.out) || true
[ -s "$work/readme-example.out" ] || { echo "the README's C++ example printed nothing" >&2; exit 1; }
sed 's/^/   C++: /' "$work/readme-example.out"
if [ -d "$root/usr/lib/python3/dist-packages" ]; then
  readme_block python > "$work/readme-example.py"
  # It reads the sample video from build/samples/, as from the source root.
  mkdir -p "$work/build/samples" && ln -sf "$video" "$work/build/samples/franck.mp4"
  (cd "$work" && PYTHONPATH="$root/usr/lib/python3/dist-packages" timeout 300 /usr/bin/python3 readme-example.py > readme-example-py.full)
  head -n 3 "$work/readme-example-py.full" > "$work/readme-example-py.out"
  [ -s "$work/readme-example-py.out" ] || { echo "the README's Python example printed nothing" >&2; exit 1; }
  sed 's/^/   Python: /' "$work/readme-example-py.out"
fi

if [ "$system" -eq 1 ]; then
  echo "== the package installed with apt-get"
  apt-get install -y -q "$deb" > "$work/apt-install.log" 2>&1 || { cat "$work/apt-install.log"; exit 1; }
  trap 'apt-get purge -y -q orvix-sdk > /dev/null 2>&1 || true' EXIT
  build_and_run_example "$work/system-find-package"
  build_and_run_example "$work/system-pkg-config" -DUSE_PKG_CONFIG=ON
  # The README's C++ example, compiled and run exactly as the README says.
  (cd "$work" && cp readme-example.cpp track.cpp &&
   g++ -std=c++17 track.cpp $(pkg-config --cflags --libs orvix-sdk) -o track &&
   { timeout 120 ./track "$video" $(pkg-config --variable=trackerconfig orvix-sdk) | head -n 1 > track.out || true; })
  [ -s "$work/track.out" ] || { echo "the README's C++ example printed nothing from /usr" >&2; exit 1; }
  echo "   the README's example from /usr: $(cat "$work/track.out")"
  orvix-track "$video" --frames 10 --jsonl "$work/system-track.jsonl" > "$work/system-track.txt" 2>&1
  echo "   orvix-track on the path: $(grep -c '"status":1,' "$work/system-track.jsonl" || true) of 10 frames tracked"
  if [ -d /usr/lib/python3/dist-packages ] && ls /usr/lib/python3/dist-packages/orvix*.so > /dev/null 2>&1; then
    (cd "$work" && /usr/bin/python3 -c "import orvix; print('   python3: import orvix from', orvix.__file__)")
    # The README's Python example as written, from Debian's module path.
    (cd "$work" && timeout 300 /usr/bin/python3 readme-example.py > system-example-py.out)
    echo "   the README's Python example from /usr: $(grep -c . "$work/system-example-py.out") lines; first: $(head -n 1 "$work/system-example-py.out" | cut -c1-100)"
  fi
fi

echo "== install check passed"
