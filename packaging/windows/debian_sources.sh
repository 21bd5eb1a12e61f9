# What libraries.sh, qt.sh and tests/outside_pictures.sh share: Debian's
# source packages, and the per-machine cache their results are kept in.

run_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Where what never changes with our code is kept, outside any checkout, so
# that a fresh clone on the same machine reuses it.
cache_root() {
  echo "${DOTART_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/dotart}"
}

windows_cache() {
  echo "$(cache_root)/windows"
}

# apt knows source packages only from deb-src entries: the same archives as
# the machine's own deb entries, signed by the same keys (apt checks the
# .dsc's signature and every file's checksum on download).
ensure_deb_src() {
  if apt-cache showsrc giflib 2>/dev/null | grep -q '^Version:'; then
    return
  fi
  echo "$(basename "$0"): adding deb-src entries for the archives apt already uses" >&2
  local list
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
}

# Newest first: a mirror may lack the sources of the newest security update.
versions_of() {
  apt-cache showsrc "$1" | awk '/^Version:/ { print $2 }' | sort -u | sort -V -r
}

# fetch_source PACKAGE DIR: unpacks the newest source of PACKAGE that can be
# fetched into DIR and prints its version.
fetch_source() {
  local package=$1 dir=$2 version
  mkdir -p "$dir"
  for version in $(versions_of "$package"); do
    if (cd "$dir" && apt-get source -qq "$package=$version" > "$dir/$package.log" 2>&1); then
      echo "$version"
      return
    fi
  done
  echo "$(basename "$0"): no source of $package could be fetched" >&2
  cat "$dir/$package.log" >&2
  return 1
}

# publish STAGE FINAL: a finished build takes its final name in one rename,
# so that a build cut off half-way is never taken for a finished one. If
# another run finished the same build first, that one is kept.
publish() {
  local stage=$1 final=$2
  if ! mv -T "$stage" "$final" 2> /dev/null; then
    [ -d "$final" ] || { echo "$(basename "$0"): cannot move $stage to $final" >&2; return 1; }
    rm -rf "$stage"
  fi
}
