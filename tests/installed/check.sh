#!/usr/bin/env bash
# Installs the library from BUILD into a scratch prefix, builds
# pixelate_one against it with find_package and with pkg-config, and runs
# both on PHOTO: the same output, and a typed error for a cut file.
#   check.sh BUILD PHOTO
set -euo pipefail
build=$1 photo=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
for component in library development; do
  cmake --install "$build" --prefix "$prefix" --component "$component" > /dev/null
done

cmake -S "$here" -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/with-cmake" > /dev/null
"$work/with-cmake/pixelate_one" "$photo" "$work/cmake.png"

pc=$(find "$prefix" -name dotart.pc)
export PKG_CONFIG_PATH=${pc%/*}
# shellcheck disable=SC2046 # the flags are words
c++ "$here/pixelate_one.cpp" -o "$work/with-pkg-config" $(pkg-config --cflags --libs dotart)
LD_LIBRARY_PATH=$(pkg-config --variable=libdir dotart) "$work/with-pkg-config" "$photo" "$work/pkg-config.png"
cmp "$work/cmake.png" "$work/pkg-config.png"

head -c 300 "$photo" > "$work/cut.jpg"
set +e
said=$("$work/with-cmake/pixelate_one" "$work/cut.jpg" "$work/cut.png")
status=$?
set -e
if [ $status -ne 1 ] || [[ $said != truncated:* && $said != corrupt:* ]] || [ -e "$work/cut.png" ]; then
  echo "a cut photo gave exit $status and: $said" >&2
  exit 1
fi
echo "installed library: find_package and pkg-config builds agree; a cut file says $said"
