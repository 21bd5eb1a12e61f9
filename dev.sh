#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   bash dev.sh run    install what is missing, build, start the desktop program
#   bash dev.sh test   install what is missing, build, run every test
# Both are safe to repeat; when nothing is missing they skip apt entirely.
set -euo pipefail

cd "$(dirname "$0")"
mode=${1:-}
case "$mode" in
  run|test) ;;
  *) echo "usage: bash dev.sh run|test" >&2; exit 2 ;;
esac

build_dir=${DOTART_BUILD_DIR:-build}

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins qt6-image-formats-plugins libjpeg62-turbo-dev
  nlohmann-json3-dev zlib1g-dev
  libgtest-dev libbenchmark-dev
  fonts-ipafont-gothic
  gdk-pixbuf-tests valgrind
)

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
fi

if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOTART_WERROR=ON
fi
cmake --build "$build_dir"

if [ "$mode" = run ]; then
  exec "$build_dir/src/app/dotart"
fi
cd "$build_dir"
exec ctest --output-on-failure -j "$(nproc)"
