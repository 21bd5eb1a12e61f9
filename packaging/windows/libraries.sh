#!/usr/bin/env bash
# Builds the picture libraries for 64-bit Windows from Debian 12's own
# source packages, with Debian's MinGW-w64, and prints the prefix they were
# installed into:
#   bash packaging/windows/libraries.sh CACHE_DIR
# The prefix is named after this script, the toolchain file and the source
# versions apt offers, so a rerun with nothing changed reuses it at once.
# zlib comes built from libz-mingw-w64-dev, linked in wherever it is used. libheif is not built: HEIF and
# AVIF pictures fail on Windows as an unsupported format (its header is
# taken from libheif-dev, the version the Linux build uses, so the reader
# compiles the same). nlohmann-json is header-only: the build machine's
# copy.
set -euo pipefail

cache=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/toolchain.cmake
packages=(libjpeg-turbo libpng1.6 giflib libwebp tiff)

run_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# apt knows source packages only from deb-src entries: the same archives as
# the machine's own deb entries, signed by the same keys (apt checks the
# .dsc's signature and every file's checksum on download).
if ! apt-cache showsrc giflib 2>/dev/null | grep -q '^Version:'; then
  echo "libraries.sh: adding deb-src entries for the archives apt already uses" >&2
  for list in /etc/apt/sources.list.d/*.sources; do
    [ -f "$list" ] || continue
    grep -q '^Types:.*\bdeb\b' "$list" || continue
    sed 's/^Types:.*/Types: deb-src/' "$list" \
      | run_as_root tee "/etc/apt/sources.list.d/dotart-src-$(basename "$list")" > /dev/null
  done
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list \
      | run_as_root tee /etc/apt/sources.list.d/dotart-src.list > /dev/null
  fi
  run_as_root apt-get update -qq
fi

# Newest first: a mirror may lack the sources of the newest security update.
versions_of() {
  apt-cache showsrc "$1" | awk '/^Version:/ { print $2 }' | sort -u | sort -V -r
}

key=$( {
  cat "$0" "$toolchain"
  for package in "${packages[@]}"; do echo "$package $(versions_of "$package" | tr '\n' ' ')"; done
} | sha256sum | cut -c1-16)
prefix=$cache/prefix-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$cache/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work/src" "$prefix/include" "$prefix/lib" "$prefix/licences"
for package in "${packages[@]}"; do
  fetched=
  for version in $(versions_of "$package"); do
    if (cd "$work/src" && apt-get source -qq "$package=$version" > "$work/$package.log" 2>&1); then
      fetched=$version
      break
    fi
  done
  if [ -z "$fetched" ]; then
    echo "libraries.sh: no source of $package could be fetched" >&2
    cat "$work/$package.log" >&2
    exit 1
  fi
  echo "$package $fetched" >> "$prefix/VERSIONS"
done
source_of() { find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1; }

jobs=$(nproc)
cmake_library() {
  local name=$1 source=$2
  shift 2
  cmake -S "$source" -B "$work/build-$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DDOTART_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@" > "$work/$name-build.log" 2>&1 \
    && cmake --build "$work/build-$name" --target install -j "$jobs" >> "$work/$name-build.log" 2>&1 \
    || { tail -n 40 "$work/$name-build.log" >&2; exit 1; }
}

# libjpeg-turbo with its SIMD (nasm), the libjpeg 6b interface as Debian's
# libjpeg62-turbo: linked in, as on Linux.
jpeg=$(source_of libjpeg-turbo)
cmake_library jpeg "$jpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
  -DWITH_JPEG8=OFF -DWITH_SIMD=ON
cp "$jpeg/LICENSE.md" "$prefix/licences/libjpeg-turbo.md"

png=$(source_of libpng1.6)
cmake_library png "$png" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
cp "$png/LICENSE" "$prefix/licences/libpng.txt"

# giflib builds with a Unix makefile: its library's sources, as Debian's
# libgif7 has them.
gif=$(source_of giflib)
for file in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
  x86_64-w64-mingw32-gcc-posix -O2 -std=gnu99 -Wall -c "$gif/$file.c" -o "$work/gif-$file.o"
done
x86_64-w64-mingw32-ar rcs "$prefix/lib/libgif.a" "$work"/gif-*.o
cp "$gif/gif_lib.h" "$prefix/include/"
cp "$gif/COPYING" "$prefix/licences/giflib.txt"

# libwebp and libtiff are opened when the first picture of their format is
# read, as on Linux: DLLs.
webp=$(source_of libwebp)
cmake_library webp "$webp" -DBUILD_SHARED_LIBS=ON -DWEBP_BUILD_ANIM_UTILS=OFF \
  -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
  -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
  -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
cp "$webp/COPYING" "$prefix/licences/libwebp.txt"

# The codecs Debian's libtiff6 has that we build here: zlib, JPEG, WebP
# (and libtiff's own); not JBIG, LZMA, ZSTD, LERC or libdeflate.
tiff=$(source_of tiff)
cmake_library tiff "$tiff" -DBUILD_SHARED_LIBS=ON -Djbig=OFF -Dlzma=OFF -Dzstd=OFF -Dlerc=OFF \
  -Dlibdeflate=OFF -Dwebp=ON -Djpeg=ON -Dzlib=ON -Dtiff-tools=OFF -Dtiff-tests=OFF \
  -Dtiff-docs=OFF -Dtiff-contrib=OFF -Dcxx=OFF
cp "$tiff/LICENSE.md" "$prefix/licences/libtiff.md"

cp -r "$(dirname "$(dpkg -L libheif-dev | grep '/libheif/heif.h$')")" "$prefix/include/"
# Header-only, platform-free: nlohmann-json3-dev's.
cp -r /usr/include/nlohmann "$prefix/include/"
cp /usr/share/doc/nlohmann-json3-dev/copyright "$prefix/licences/nlohmann-json.txt"
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$prefix/licences/zlib.txt"

rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
