#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   bash dev.sh run      install what is missing, build, start the desktop program
#   bash dev.sh test     install what is missing, build, run every test: the
#                        format check, the suite, a short run of each fuzzer,
#                        the suite again in the portable build under
#                        AddressSanitizer and UBSan, the threaded tests
#                        under ThreadSanitizer, the Debian packages (lintian,
#                        and apt install on a fresh Debian 12 as root),
#                        GNU parallel across two ssh hosts, and the Windows
#                        stage below
#   bash dev.sh windows  the Windows stage alone: the window, dotart-cli and
#                        the library cross-built for 64-bit Windows (Qt and
#                        the decoders from Debian's sources, built once per
#                        machine), every test under Wine, the window driven
#                        as a person would, and the zip a Windows user
#                        downloads
# All are safe to repeat; when nothing is missing they skip apt entirely.
set -euo pipefail

cd "$(dirname "$0")"
mode=${1:-}
case "$mode" in
  run|test|windows) ;;
  *) echo "usage: bash dev.sh run|test|windows" >&2; exit 2 ;;
esac

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins qt6-image-formats-plugins libjpeg62-turbo-dev libpng-dev libgif-dev
  libwebp-dev libtiff-dev libheif-dev
  nlohmann-json3-dev zlib1g-dev
  libgtest-dev
  fonts-ipafont-gothic qt6-translations-l10n
)
if [ "$mode" = test ]; then
  # crawl-tiles-data: real pixel art (Dungeon Crawl's tiles) for the grid tests;
  # apngasm and apngdis: an outside APNG encoder and decoder for the animation tests.
  packages+=(gdk-pixbuf-tests crawl-tiles-data apngdis apngasm libjpeg-turbo-progs giflib-tools pngcheck webp libtiff-tools libheif-examples python3-pil time valgrind clang libclang-rt-14-dev clang-format python3
    dpkg-dev file lintian debootstrap parallel openssh-server openssh-client rsync)
fi
if [ "$mode" != run ]; then
  # The Windows stage: the cross compiler, nasm and meson (for libjpeg-turbo's
  # and dav1d's assembly), the Linux Qt's tools (moc, rcc and uic for the
  # Windows Qt), Wine, and a private X server with xdotool
  # and ImageMagick's import for driving the window and showing it.
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nasm meson qt6-base-dev-tools wine64
    unzip xvfb xdotool imagemagick gdk-pixbuf-tests libheif-examples python3)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "dev.sh: installing ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # A tool found only now (djpeg for the judged tests) needs CMake to look again.
  rm -f build*/.dev-options
fi

# configure DIR [cmake options...]: the first time, and when the options change.
configure() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$dir/.dev-options" 2>/dev/null)" != "$*" ]; then
    cmake -S . -B "$dir" -G Ninja -DDOTART_WERROR=ON "$@"
    echo "$*" > "$dir/.dev-options"
  fi
}

# stage NAME: the heading of the next stage, after the time the last one took.
stage_started=$SECONDS
stage() {
  echo "   ($((SECONDS - stage_started)) s)"
  stage_started=$SECONDS
  echo "== $*"
}

jobs=$(nproc)
# Qt for Windows is the one long build that never changes with our code;
# with cores to spare it is built (once per machine) beside the Linux
# stages, at a lower priority, and waited for at the Windows stage.
qt_build=
if [ "$mode" = test ] && [ "$jobs" -ge 4 ]; then
  mkdir -p build
  nice -n 10 bash packaging/windows/qt.sh > build/windows-qt.log 2>&1 &
  qt_build=$!
fi

# The test pictures other projects ship in their Debian sources, fetched
# once per machine.
outside=()
if [ "$mode" = test ]; then
  outside=(-DDOTART_OUTSIDE_PICTURES="$(bash tests/outside_pictures.sh)")
fi

echo "== release build"
configure build -DCMAKE_BUILD_TYPE=Release "${outside[@]}"
cmake --build build

if [ "$mode" = run ]; then
  exec build/src/app/dotart
fi

windows_stage() {
  stage "Windows: the decoders and Qt from Debian's sources (once per machine)"
  local libraries qt
  libraries=$(bash packaging/windows/libraries.sh)
  if [ -n "$qt_build" ]; then
    wait "$qt_build" || { cat build/windows-qt.log >&2; exit 1; }
    qt_build=
  fi
  qt=$(bash packaging/windows/qt.sh)
  stage "Windows: the window, dotart-cli and the library cross-built"
  configure build-windows -DCMAKE_TOOLCHAIN_FILE="$PWD/packaging/windows/toolchain.cmake" \
    -DDOTART_WINDOWS_PREFIX="$libraries" -DDOTART_WINDOWS_QT="$qt" \
    -DCMAKE_BUILD_TYPE=Release -DDOTART_BUILD_BENCH=OFF
  cmake --build build-windows
  stage "Windows: the suite under Wine"
  export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all
  # The widget tests run on Qt's windows platform, which Wine shows on an
  # X server: a private one for the stage.
  # shellcheck source=tests/windows/x_server.sh
  source tests/windows/x_server.sh
  start_x_server build-windows
  # One server kept for the whole stage, and the prefix made under it before
  # any test: two tests starting together on a new prefix race to make it (one
  # fails), and Wine's own services, started once here with no output to hold,
  # no longer keep each test's output pipe open until they time out.
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wineserver64 -k 2> /dev/null || true
  /usr/lib/wine/wineserver64 -p > /dev/null 2>&1
  trap '/usr/lib/wine/wineserver64 -k 2> /dev/null || true; kill "$x_server" 2> /dev/null || true' EXIT
  /usr/lib/wine/wine64 wineboot --init > /dev/null 2>&1
  # A program that crashes ends with its backtrace on standard error, not in
  # a dialog that nobody will close.
  /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    > /dev/null 2>&1
  ctest --test-dir build-windows --output-on-failure -j "$jobs"
  stage "Windows: dotart-cli.exe against the Linux build"
  bash tests/windows/wine_cli.sh build/src/cli/dotart-cli build-windows/bin/dotart-cli.exe
  stage "Windows: the zip, and the window from it as a person uses it"
  (cd build-windows && rm -f ./*.zip && cpack > /dev/null)
  bash packaging/windows/check_zip.sh build-windows/dotart-*-win64.zip \
    /usr/libexec/installed-tests/gdk-pixbuf/test-images/reftests/cat.jpg
  bash tests/windows/wine_window.sh build-windows/dotart-*-win64.zip build/src/cli/dotart-cli \
    build-windows/window-under-wine.png
  stage "done"
}

if [ "$mode" = windows ]; then
  windows_stage
  exit 0
fi

stage "format"
find src include tests bench \( -name '*.cpp' -o -name '*.h' -o -name '*.inc' \) -print0 \
  | xargs -0 clang-format --dry-run --Werror

stage "test suite"
ctest --test-dir build --output-on-failure -j "$jobs"

stage "fuzzers, ${DOTART_FUZZ_SECONDS:=60} s each"
CC=clang CXX=clang++ configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOTART_FUZZ=ON \
  -DDOTART_SANITIZE=address,undefined -DDOTART_BUILD_TESTS=OFF -DDOTART_BUILD_BENCH=OFF
cmake --build build-fuzz --target fuzz_picture fuzz_settings fuzz_webp fuzz_tiff fuzz_heif fuzz_animation
bash tests/fuzz/run build-fuzz "$DOTART_FUZZ_SECONDS"
# The judged mutations again, with a seed of this run's own.
seed=$(date +%s)
stage "JPEG, GIF, WebP, animated WebP, run-length BMP, PNG, APNG and TIFF mutations judged by djpeg, gif2rgb, dwebp, pngcheck, tiff2rgba and Pillow, seed $seed (DOTART_MUTATION_SEED replays it)"
DOTART_MUTATION_SEED=$seed QT_QPA_PLATFORM=offscreen build/tests/test_outside_judge

stage "portable build, test suite under AddressSanitizer and UBSan"
configure build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOTART_PORTABLE=ON \
  -DDOTART_SANITIZE=address,undefined -DDOTART_BUILD_BENCH=OFF "${outside[@]}"
cmake --build build-asan
# Leaks inside Qt's and fontconfig's start-up are not ours to judge.
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure -j "$jobs"

stage "threaded tests under ThreadSanitizer"
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOTART_SANITIZE=thread \
  -DDOTART_BUILD_BENCH=OFF "${outside[@]}"
cmake --build build-tsan --target threaded_tests
# The tests carry their own QT_NO_GLIB and TSAN_OPTIONS (tests/CMakeLists.txt),
# and a planted race that must be reported.
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L threaded

stage "Debian packages (dotart, libdotart0, libdotart-dev): lintian, then a fresh Debian 12 installs them"
(cd build && rm -f ./*.deb && cpack -G DEB > /dev/null)
lintian --fail-on error,warning build/*.deb 2> /dev/null
bash packaging/check-fresh-install.sh build/dotart_*.deb build/libdotart0_*.deb build/libdotart-dev_*.deb

stage "GNU parallel across two ssh hosts"
bash tests/scale_out/parallel_two_hosts.sh build/src/cli/dotart-cli

windows_stage
