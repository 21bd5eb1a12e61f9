#!/usr/bin/env bash
# Builds Qt 6 for 64-bit Windows from Debian 12's own qt6-base source, with
# Debian's MinGW-w64, and prints the prefix it was installed into:
#   bash packaging/windows/qt.sh
# Core, Gui, Widgets and Test; the windows platform plugin (what a user's
# window runs on), the offscreen one (what the tests run on, as on Linux)
# and the windowsvista style (the look of every other program on a Windows
# desktop). The host tools (moc, rcc, uic) are those of the Linux Qt,
# Debian's qt6-base-dev-tools, of the same version.
#
# The prefix sits in the per-machine cache (debian_sources.sh), named after
# the options below, the toolchain file, the source version and the compiler; it
# takes its name only when the build is complete, so a rerun reuses it at
# once and a build cut off half-way is started again. Half an hour on two
# cores; DOTART_QT_JOBS sets the build's parallel jobs (default: every core).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=debian_sources.sh
source "$here/debian_sources.sh"
toolchain=$here/toolchain.cmake
cache=$(windows_cache)

# Off: what the window and the tests never use. Debian's source leaves out
# the Wintab header that tablet support needs. DirectWrite 3 comes only with
# Direct2D, which is off: the GDI font database, Qt's default, serves. Qt's
# own copies of the libraries it needs are linked into its DLLs, so that the
# download carries no further ones. Its JPEG plugin writes the tests'
# fixtures, as on Linux; the download has no use for it.
options=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=ON
  -DFEATURE_tabletevent=OFF -DFEATURE_opengl=ON -DFEATURE_direct2d=OFF
  -DFEATURE_directwrite3=OFF -DFEATURE_vulkan=OFF
  -DFEATURE_zstd=OFF -DFEATURE_icu=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF -DFEATURE_harfbuzz=ON
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF
  -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF
)

ensure_deb_src
# The version of the Linux build's Qt, so that its host tools fit.
version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
key=$( {
  echo "qt6-base $version ${options[*]}"
  cat "$toolchain"
  x86_64-w64-mingw32-g++-posix --version | head -n 1
} | sha256sum | cut -c1-16)
prefix=$cache/qt-$version-$key
if [ -d "$prefix" ]; then
  echo "$prefix"
  exit 0
fi

work=$cache/work-qt-$key
stage=$work/prefix
rm -rf "$work"
mkdir -p "$work"
fetched=$(fetch_source qt6-base "$work/src")
[ "$fetched" = "$version" ] || {
  echo "qt.sh: fetched qt6-base $fetched, but the host tools are $version" >&2
  exit 1
}
source=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)

echo "qt.sh: building Qt $version for Windows into $prefix (about 30 minutes on two cores)" >&2
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_INSTALL_PREFIX="$stage" -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake "${options[@]}" \
  > "$work/configure.log" 2>&1 || { tail -n 60 "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" -j "${DOTART_QT_JOBS:-$(nproc)}" > "$work/build.log" 2>&1 \
  || { grep -B2 -A20 -m 3 'FAILED\|error:' "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" > "$work/install.log" 2>&1 \
  || { tail -n 40 "$work/install.log" >&2; exit 1; }

# What the download carries beside Qt's DLLs: the licences, and Qt's own
# Japanese texts for the standard buttons and dialogs (a .qm file is the
# same on every system).
mkdir -p "$stage/licences/qt" "$stage/translations"
cp "$source"/LICENSES/*.txt "$stage/licences/qt/"
cp /usr/share/qt6/translations/qtbase_ja.qm "$stage/translations/"
echo "qt6-base $version" > "$stage/VERSION"

publish "$stage" "$prefix"
rm -rf "$work"
echo "$prefix"
