#!/usr/bin/env bash
# Prints the folder of test pictures that other projects ship in their
# Debian source packages, fetching them once per machine into the cache:
# Pillow's Tests/images (its APNG, BMP, PNG and TIFF test pictures, with
# what Pillow's own tests expect of them), and in its libpng/ folder
# libpng's contrib/pngsuite and contrib/testpngs (every colour type and
# depth, interlaced or not, and the files that once crashed a reader).
# Nobody here made these.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../packaging/windows/debian_sources.sh
source "$here/../packaging/windows/debian_sources.sh"

ensure_deb_src
pillow=$(versions_of pillow | head -n 1)
libpng=$(versions_of libpng1.6 | head -n 1)
final="$(cache_root)/outside/pillow-$pillow-libpng1.6-$libpng"
if [ ! -d "$final" ]; then
  work=$(mktemp -d "$(cache_root)/outside.XXXXXX" 2> /dev/null \
    || { mkdir -p "$(cache_root)" && mktemp -d "$(cache_root)/outside.XXXXXX"; })
  trap 'rm -rf "$work"' EXIT
  fetched_pillow=$(fetch_source pillow "$work/pillow")
  fetched_libpng=$(fetch_source libpng1.6 "$work/libpng")
  mkdir -p "$work/stage"
  cp -r "$work"/pillow/pillow-*/Tests/images "$work/stage/images"
  mkdir "$work/stage/images/libpng"
  cp -r "$work"/libpng/libpng1.6-*/contrib/pngsuite "$work"/libpng/libpng1.6-*/contrib/testpngs \
    "$work/stage/images/libpng/"
  printf 'pillow %s\nlibpng1.6 %s\n' "$fetched_pillow" "$fetched_libpng" > "$work/stage/version"
  mkdir -p "$(dirname "$final")"
  publish "$work/stage" "$final"
fi
echo "$final/images"
