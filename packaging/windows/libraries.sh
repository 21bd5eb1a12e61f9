#!/usr/bin/env bash
# Builds the picture libraries for 64-bit Windows from Debian 12's own
# source packages, with Debian's MinGW-w64, and prints the prefix they were
# installed into:
#   bash packaging/windows/libraries.sh
# The prefix sits in the per-machine cache (debian_sources.sh), named after
# this script, the toolchain file and the source versions apt offers, and
# takes its name only when complete: a rerun with nothing changed reuses it
# at once, even from a fresh clone.
# zlib comes built from libz-mingw-w64-dev, linked in wherever it is used.
# nlohmann-json is header-only: the build machine's copy.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=debian_sources.sh
source "$here/debian_sources.sh"
toolchain=$here/toolchain.cmake
meson_cross=$here/meson-cross.ini
cache=$(windows_cache)
packages=(libjpeg-turbo libpng1.6 giflib libwebp tiff libde265 dav1d libheif)

ensure_deb_src
key=$( {
  cat "$0" "$toolchain" "$meson_cross"
  for package in "${packages[@]}"; do echo "$package $(versions_of "$package" | tr '\n' ' ')"; done
} | sha256sum | cut -c1-16)
prefix=$cache/libraries-$key
if [ -d "$prefix" ]; then
  echo "$prefix"
  exit 0
fi

# Built and installed under the final name's sibling, then renamed.
work=$cache/work-libraries-$key
stage=$prefix.partial
rm -rf "$work" "$stage"
mkdir -p "$work/src" "$stage/include" "$stage/lib" "$stage/licences"
for package in "${packages[@]}"; do
  version=$(fetch_source "$package" "$work/src")
  echo "$package $version" >> "$stage/VERSIONS"
done
source_of() { find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1; }

jobs=$(nproc)
cmake_library() {
  local name=$1 source=$2
  shift 2
  cmake -S "$source" -B "$work/build-$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DDOTART_WINDOWS_PREFIX="$stage" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$stage" "$@" > "$work/$name-build.log" 2>&1 \
    && cmake --build "$work/build-$name" --target install -j "$jobs" >> "$work/$name-build.log" 2>&1 \
    || { tail -n 40 "$work/$name-build.log" >&2; exit 1; }
}

# libjpeg-turbo with its SIMD (nasm), the libjpeg 6b interface as Debian's
# libjpeg62-turbo: linked in, as on Linux.
jpeg=$(source_of libjpeg-turbo)
cmake_library jpeg "$jpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
  -DWITH_JPEG8=OFF -DWITH_SIMD=ON
cp "$jpeg/LICENSE.md" "$stage/licences/libjpeg-turbo.md"

png=$(source_of libpng1.6)
cmake_library png "$png" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
cp "$png/LICENSE" "$stage/licences/libpng.txt"

# giflib builds with a Unix makefile: its library's sources, as Debian's
# libgif7 has them.
gif=$(source_of giflib)
for file in dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize; do
  x86_64-w64-mingw32-gcc-posix -O2 -std=gnu99 -Wall -c "$gif/$file.c" -o "$work/gif-$file.o"
done
x86_64-w64-mingw32-ar rcs "$stage/lib/libgif.a" "$work"/gif-*.o
cp "$gif/gif_lib.h" "$stage/include/"
cp "$gif/COPYING" "$stage/licences/giflib.txt"

# libwebp and libtiff are opened when the first picture of their format is
# read, as on Linux: DLLs.
webp=$(source_of libwebp)
cmake_library webp "$webp" -DBUILD_SHARED_LIBS=ON -DWEBP_BUILD_ANIM_UTILS=OFF \
  -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
  -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
  -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
cp "$webp/COPYING" "$stage/licences/libwebp.txt"

# The codecs Debian's libtiff6 has that we build here: zlib, JPEG, WebP
# (and libtiff's own); not JBIG, LZMA, ZSTD, LERC or libdeflate.
tiff=$(source_of tiff)
cmake_library tiff "$tiff" -DBUILD_SHARED_LIBS=ON -Djbig=OFF -Dlzma=OFF -Dzstd=OFF -Dlerc=OFF \
  -Dlibdeflate=OFF -Dwebp=ON -Djpeg=ON -Dzlib=ON -Dtiff-tools=OFF -Dtiff-tests=OFF \
  -Dtiff-docs=OFF -Dtiff-contrib=OFF -Dcxx=OFF
cp "$tiff/LICENSE.md" "$stage/licences/libtiff.md"

# libheif with the decoders Debian's libheif1 uses, libde265 for HEIC and
# dav1d for AVIF, linked into one libheif.dll with the C++ runtime (it is
# opened when the first HEIF picture is read, as on Linux); no encoders.
de265=$(source_of libde265)
cmake_library de265 "$de265" -DBUILD_SHARED_LIBS=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF \
  -DENABLE_SDL=OFF
cp "$de265/COPYING" "$stage/licences/libde265.txt"

dav1d=$(source_of dav1d)
meson setup "$work/build-dav1d" "$dav1d" --cross-file "$meson_cross" --prefix="$stage" \
  --libdir=lib --buildtype=release --default-library=static -Denable_asm=true \
  -Denable_tools=false -Denable_examples=false -Denable_tests=false -Dbitdepths=8,16 \
  > "$work/dav1d-build.log" 2>&1 \
  && ninja -C "$work/build-dav1d" -j "$jobs" install >> "$work/dav1d-build.log" 2>&1 \
  || { tail -n 40 "$work/dav1d-build.log" >&2; exit 1; }
cp "$dav1d/COPYING" "$stage/licences/dav1d.txt"

heif=$(source_of libheif)
PKG_CONFIG_LIBDIR=$stage/lib/pkgconfig cmake_library heif "$heif" -DBUILD_SHARED_LIBS=ON \
  -DENABLE_PLUGIN_LOADING=OFF -DWITH_EXAMPLES=OFF -DWITH_LIBDE265=ON -DWITH_LIBDE265_PLUGIN=OFF \
  -DWITH_DAV1D=ON -DWITH_DAV1D_PLUGIN=OFF -DWITH_X265=OFF -DWITH_AOM_ENCODER=OFF \
  -DWITH_AOM_DECODER=OFF -DWITH_RAV1E=OFF -DWITH_SvtEnc=OFF \
  "-DCMAKE_SHARED_LINKER_FLAGS=-static -Wl,--exclude-libs,ALL"
cp "$heif/COPYING" "$stage/licences/libheif.txt"

# Header-only, platform-free: nlohmann-json3-dev's.
cp -r /usr/include/nlohmann "$stage/include/"
cp /usr/share/doc/nlohmann-json3-dev/copyright "$stage/licences/nlohmann-json.txt"
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$stage/licences/zlib.txt"

publish "$stage" "$prefix"
rm -rf "$work"
echo "$prefix"
