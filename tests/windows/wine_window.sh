#!/usr/bin/env bash
# The window from the Windows zip, used as a person uses it: dotart.exe
# under Wine on a private X server, with Windows' own file and folder
# dialogs (Wine's), the mouse and the keyboard. It picks three pictures
# whose names are in Japanese, Cyrillic and emoji, an output folder and a
# block size of 8, presses 変換開始 and waits for the 完了 box; the outputs
# must be the bytes the Linux build writes with the settings the window
# saved, and config.json must end its lines with CR LF.
#   bash tests/windows/wine_window.sh ZIP LINUX_DOTART_CLI [SCREENSHOT.png]
# SCREENSHOT, if given, receives the main window with the pictures chosen.
set -euo pipefail

zip=$(realpath "$1")
linux=$(realpath "$2")
screenshot=${3:+$(realpath -m "$3")}
here=$(cd "$(dirname "$0")" && pwd)
data=$here/../data
wine=/usr/lib/wine/wine64
work=$(mktemp -d)
# A prefix of its own: nothing a dialog remembers from an earlier run.
export WINEDEBUG=-all WINEPREFIX=$work/wine
x_server=
cleanup() {
  /usr/lib/wine/wineserver64 -k 2> /dev/null || true
  [ -z "$x_server" ] || kill "$x_server" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  if [ -n "${DISPLAY:-}" ]; then
    echo "windows shown: $(xdotool search --onlyvisible --name . getwindowname %@ 2> /dev/null \
      | tr '\n' '|')" >&2
  fi
  [ -z "${DISPLAY:-}" ] || import -window root "$work/failed.png" 2> /dev/null \
    && cp "$work/failed.png" "${TMPDIR:-/tmp}/dotart-wine-window-failed.png" \
    && echo "the screen then: ${TMPDIR:-/tmp}/dotart-wine-window-failed.png" >&2
  exit 1
}

(cd "$work" && unzip -q "$zip")
program=$(find "$work" -maxdepth 2 -name dotart.exe | head -n 1)
[ -n "$program" ] || fail "no dotart.exe in $(basename "$zip")"

# The pictures, in the folder the window starts in (its working
# directory, where config.json is kept too).
run=$work/run
mkdir -p "$run/出力"
cp "$data/cmyk.jpg" "$run/写真.jpg"
cp "$data/interlaced.png" "$run/Фото.png"
cp "$data/animated.gif" "$run/🐱.gif"

# shellcheck source=x_server.sh
source "$here/x_server.sh"
start_x_server "$work" || exit 1
mkdir -p "$WINEPREFIX"
"$wine" wineboot --init > /dev/null 2>&1

# wait_for TITLE: the id of the window whose whole title TITLE (a regular
# expression) matches, once it is shown.
wait_for() {
  local id
  id=$(timeout 60 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1) || true
  [ -n "$id" ] || fail "no window titled $1"
  echo "$id"
}
# click WINDOW X Y: a left click at X, Y inside WINDOW. The places are those
# of the controls as Qt lays them out in the fonts dev.sh installs.
click() {
  xdotool mousemove --sync --window "$1" "$2" "$3" click 1
}
# answer_dialog TITLE TEXT...: in the dialog titled TITLE, whose name box
# has the focus when it opens, types each TEXT and Return; then Return
# until the dialog has gone (a folder dialog given a folder first goes
# into it).
answer_dialog() {
  local title=$1 text
  shift
  wait_for "$title" > /dev/null
  sleep 1
  for text in "$@"; do
    xdotool type --delay 40 "$text" 2> /dev/null
    xdotool key Return 2> /dev/null
    sleep 1
  done
  for _ in 1 2 3 4 5; do
    xdotool search --onlyvisible --name "^$title\$" > /dev/null || return 0
    xdotool key Return 2> /dev/null
    sleep 1
  done
  fail "the dialog $title did not close"
}

(cd "$run" && exec "$wine" "$program" > "$work/app.log" 2>&1) &
disown # ended with Wine's server at the end, without a word from the shell
main=$(wait_for 写真をドット絵に変換)
sleep 1

windows_run='Z:'${run//\//\\}
click "$main" 89 21 # 画像ファイルを選択
answer_dialog ドット絵に変換したい画像を複数選択してください "$windows_run" \
  '"写真.jpg" "Фото.png" "🐱.gif"'
click "$main" 255 21 # 保存フォルダを選択
# Wine titles a new prefix's folder dialog with its own words, not the
# title the program gives it (which it shows once a folder was chosen).
answer_dialog '(変換後の画像を保存するフォルダを選択してください|Select Folder)' \
  "$windows_run\\出力"
click "$main" 89 49 # ピクセルサイズ
chooser=$(wait_for ピクセルサイズの選択)
sleep 1
click "$chooser" 8 70   # 8（細かめ）
click "$chooser" 134 180 # OK
sleep 2 # the place the chooser left, drawn again
[ -z "$screenshot" ] || import -window "$main" "$screenshot"
click "$main" 174 293 # 変換開始
done_box=$(wait_for 完了)
xdotool key --window "$done_box" Return 2> /dev/null

# A PNG without the settings chunk (tEXt "dotart:settings") that the
# command line adds to the window's bytes.
without_settings_chunk() {
  /usr/bin/python3 - "$1" << 'EOF'
import struct, sys
png = open(sys.argv[1], "rb").read()
out, at = png[:8], 8
while at < len(png):
    (length,) = struct.unpack(">I", png[at:at + 4])
    chunk = png[at:at + 12 + length]
    if not (chunk[4:8] == b"tEXt" and chunk[8:].startswith(b"dotart:settings\0")):
        out += chunk
    at += 12 + length
sys.stdout.buffer.write(out)
EOF
}

# What the window wrote, against the Linux build with the settings it saved.
mkdir -p "$work/linux"
cp "$run/config.json" "$work/linux/"
(cd "$work/linux" && "$linux" -q "$run/写真.jpg" "$run/Фото.png" "$run/🐱.gif" -o "$work/linux") \
  || fail "the Linux build failed on the same pictures"
compared=0
for name in 写真_pixelated_8_16.png Фото_pixelated_8_16.png 🐱_pixelated_8_16.png; do
  [ -f "$run/出力/$name" ] || fail "the window wrote no $name: $(ls "$run/出力")"
  cmp -s "$run/出力/$name" <(without_settings_chunk "$work/linux/$name") \
    || fail "$name differs from the Linux build's"
  compared=$((compared + 1))
done
grep -q '"pixel_size": 8' "$run/config.json" || fail "config.json: $(cat "$run/config.json")"
[ "$(tr -cd '\r' < "$run/config.json" | wc -c)" -eq "$(wc -l < "$run/config.json")" ] \
  || fail "config.json does not end every line with CR LF"
echo "the window under Wine: 3 pictures chosen through Wine's dialogs, $compared outputs the Linux build's bytes, config.json in CR LF"
