#!/usr/bin/env bash
# dotart-cli.exe under Wine against the Linux build, over the test fixtures
# and gdk-pixbuf's test pictures (Debian's gdk-pixbuf-tests): every output
# the same bytes, every failure the same error kind, for several option
# sets (HEIC and AVIF among them); names in Japanese, Cyrillic and emoji; a damaged file; a folder it
# may not write to; --jobs 2 against --jobs 1.
#   bash tests/windows/wine_cli.sh LINUX_DOTART_CLI WINDOWS_DOTART_CLI_EXE
set -euo pipefail

linux=$(realpath "$1")
windows=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
data=$here/../data
outside=/usr/libexec/installed-tests/gdk-pixbuf/test-images
wine=/usr/lib/wine/wine64
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
export WINEDEBUG=-all LC_ALL=C.UTF-8
# Wine reads its arguments in the locale's encoding; a prefix of our own
# unless the caller keeps one.
export WINEPREFIX=${WINEPREFIX:-$work/wine}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The inputs: a folder of links to the fixtures and the outside pictures.
inputs=$work/inputs
mkdir -p "$inputs"
cp -r "$data" "$inputs/fixtures"
[ -d "$outside" ] && cp -r "$outside" "$inputs/outside"
# HEIC and AVIF, which no fixture is: made by libheif's own encoder
# (Debian's heif-enc, a test dependency) from a fixture.
mkdir -p "$inputs/heif"
heif-enc -q 90 -o "$inputs/heif/heic_photo.heic" "$data/interlaced.png" > /dev/null
heif-enc -A -q 90 -o "$inputs/heif/avif_photo.avif" "$data/interlaced.png" > /dev/null

# One line a picture from a report: input (relative), status, error kind.
outcomes() {
  /usr/bin/python3 - "$1" "$inputs" << 'EOF'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    name = r["input"].replace("\\", "/").split("/inputs/", 1)[-1]
    print(name, r["status"], r["error_kind"])
EOF
}

compared=0
refused=0
# compare NAME OPTIONS...: both builds over every input, one option set.
compare() {
  local name=$1
  shift
  local l=$work/out-$name-linux w=$work/out-$name-windows
  mkdir -p "$l" "$w"
  "$linux" --no-config -q -r "$@" --report "$l.jsonl" -o "$l" "$inputs" > /dev/null 2>&1 || true
  "$wine" "$windows" --no-config -q -r "$@" --report "$w.jsonl" -o "$w" "$inputs" \
    > /dev/null 2>&1 || true
  if ! diff <(outcomes "$l.jsonl" | sort) <(outcomes "$w.jsonl" | sort) > "$work/$name.diff"; then
    fail "$name: outcomes differ"
    head -n 20 "$work/$name.diff" >&2
  fi
  local same=0 differ=0
  while IFS= read -r -d '' file; do
    local other=$w/${file#"$l"/}
    # Text files end their lines with CR LF on Windows: the same text.
    if [[ $file == *.gpl ]]; then
      if grep -qv $'\r$' "$other"; then
        fail "a line of ${other#"$w"/} does not end with CR LF"
      fi
      if cmp -s "$file" <(tr -d '\r' < "$other"); then
        same=$((same + 1))
      else
        differ=$((differ + 1))
      fi
      continue
    fi
    if cmp -s "$file" "$other"; then
      same=$((same + 1))
    else
      differ=$((differ + 1))
      [ $differ -le 5 ] && echo "  differs: ${file#"$l"/}" >&2
    fi
  done < <(find "$l" -type f -print0)
  [ $differ -eq 0 ] || fail "$name: $differ outputs differ"
  [ $same -gt 0 ] || fail "$name: no outputs at all"
  compared=$((compared + same))
  refused=$((refused + $(outcomes "$w.jsonl" | grep -c ' failed ' || true)))
  echo "$name: $same outputs alike (pictures the same bytes, palettes the same text), $differ differ"
}

compare defaults
compare small -p 4 -c 8 --size small
compare tone --brightness 1.2 --contrast 1.1 --saturation 1.3 -e blur -e sharpen -e invert
compare fast --fast --dither atkinson
compare indexed --indexed --keep-alpha -c 256 --save-palette

# --jobs 2 gives what --jobs 1 gives.
j1=$work/jobs1 j2=$work/jobs2
mkdir -p "$j1" "$j2"
"$wine" "$windows" --no-config -q -r -j 1 -o "$j1" "$inputs" > /dev/null 2>&1 || true
"$wine" "$windows" --no-config -q -r -j 2 -o "$j2" "$inputs" > /dev/null 2>&1 || true
if diff -r "$j1" "$j2" > /dev/null && [ -n "$(ls "$j1")" ]; then
  echo "--jobs 2: the same $(find "$j1" -type f | wc -l) outputs as --jobs 1"
else
  fail "--jobs 2 and --jobs 1 differ"
fi

# Names outside any one code page.
names=$work/names
mkdir -p "$names/out"
for name in 写真テスト фотография 😀🎨 'mixed 写真 фото 😀'; do
  cp "$data/cmyk.jpg" "$names/$name.jpg"
done
# A temporary file that a dead run (process 99999) left beside an output.
stale="$names/out/写真テスト_pixelated_16_16.png.99999-0.part"
echo partial > "$stale"
said=$("$wine" "$windows" --no-config -v -o "$names/out" "$names"/*.jpg 2>&1 || true)
[ ! -e "$stale" ] || fail "a dead run's temporary file was left"
for name in 写真テスト фотография 😀🎨 'mixed 写真 фото 😀'; do
  output="$names/out/${name}_pixelated_16_16.png"
  [ -f "$output" ] || fail "no output for $name"
  grep -qF "$name" <<< "$said" || fail "the console did not show $name"
done
echo "names: $(ls "$names/out" | wc -l) outputs; the console said:"
echo "$said" | sed 's/^/  /'

# A damaged file fails, with the kind the Linux build gives it.
damaged=$work/damaged
mkdir -p "$damaged/out"
head -c $(($(stat -c %s "$data/cmyk.jpg") / 2)) "$data/cmyk.jpg" > "$damaged/cut.jpg"
"$linux" --no-config -q --report "$damaged/l.jsonl" -o "$damaged/out" "$damaged/cut.jpg" \
  > /dev/null 2>&1 && fail "Linux converted a cut JPEG"
"$wine" "$windows" --no-config -q --report "$damaged/w.jsonl" -o "$damaged/out" \
  "$damaged/cut.jpg" > "$damaged/said" 2>&1 && fail "Windows converted a cut JPEG"
if [ "$(outcomes "$damaged/l.jsonl")" = "$(outcomes "$damaged/w.jsonl")" ]; then
  echo "damaged: $(cat "$damaged/said")"
else
  fail "a cut JPEG: $(outcomes "$damaged/w.jsonl") against $(outcomes "$damaged/l.jsonl")"
fi
[ -z "$(ls "$damaged/out")" ] || fail "a cut JPEG left a file"

# A folder it may not write to fails with its reason and leaves nothing.
# Root may write anywhere: then the user nobody runs it, in a Wine prefix
# of its own, from a copy of the program and its DLLs that nobody may read
# (the build folder may sit in a checkout only root can enter).
locked=$work/locked
mkdir -p "$locked/out"
cp "$data/cmyk.jpg" "$locked/in.jpg"
chmod 555 "$locked/out"
as_user=()
locked_program=$windows
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$work"
  mkdir -p "$work/wine-nobody" "$work/program"
  chown nobody "$work/wine-nobody"
  cp "$windows" "$(dirname "$windows")"/*.dll "$work/program/"
  chmod -R a+rX "$work/program"
  locked_program=$work/program/$(basename "$windows")
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups
    env HOME="$work/wine-nobody" WINEPREFIX="$work/wine-nobody/prefix")
fi
if "${as_user[@]}" "$wine" "$locked_program" --no-config -q -o "$locked/out" "$locked/in.jpg" \
  > "$locked/said" 2>&1; then
  fail "wrote into a read-only folder"
fi
if grep -q "許可されていません" "$locked/said" && [ -z "$(ls -A "$locked/out")" ]; then
  echo "read-only folder: $(grep -v "^wine:" "$locked/said")"
else
  fail "read-only folder: $(cat "$locked/said")"
fi

echo "compared: $compared outputs alike; $refused inputs refused alike by both"
[ $failures -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
