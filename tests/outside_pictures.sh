#!/usr/bin/env bash
# Prints the folder of test pictures that other projects ship in their
# Debian source packages, fetching them once per machine into the cache:
# Pillow's Tests/images (its APNG, BMP, PNG and TIFF test pictures, with
# what Pillow's own tests expect of them). Nobody here made these.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../packaging/windows/debian_sources.sh
source "$here/../packaging/windows/debian_sources.sh"

ensure_deb_src
version=$(versions_of pillow | head -n 1)
final="$(cache_root)/outside/pillow-$version"
if [ ! -d "$final" ]; then
  work=$(mktemp -d "$(cache_root)/outside.XXXXXX" 2> /dev/null \
    || { mkdir -p "$(cache_root)" && mktemp -d "$(cache_root)/outside.XXXXXX"; })
  trap 'rm -rf "$work"' EXIT
  fetched=$(fetch_source pillow "$work/src")
  mkdir -p "$work/stage"
  cp -r "$work"/src/pillow-*/Tests/images "$work/stage/images"
  echo "$fetched" > "$work/stage/version"
  mkdir -p "$(dirname "$final")"
  publish "$work/stage" "$final"
fi
echo "$final/images"
