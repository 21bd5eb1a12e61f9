#!/usr/bin/env bash
# Checks the Windows download: every DLL that a program or DLL in it
# imports is either in the zip beside it or part of Windows itself (the
# zip's files and each one's imports are printed), and a program outside
# the tree built against the zip's library converts PICTURE under Wine.
#   bash packaging/windows/check_zip.sh dotart-VERSION-win64.zip PICTURE
set -euo pipefail
zip=$(realpath "$1")
picture=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && unzip -q "$zip")
top=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
echo "$(basename "$zip"):"
(cd "$top" && find . -type f | sed 's|^\./|  |' | sort)
# The DLLs every 64-bit Windows (8 or later) has, that our code, the
# libraries and Qt call; api-ms-win-* are the system's API sets.
system='^(kernel32|msvcrt|user32|shell32|advapi32|ws2_32|ole32|oleaut32|bcrypt|ucrtbase|gdi32|'
system+='comdlg32|imm32|winmm|version|userenv|netapi32|mpr|authz|dwmapi|uxtheme|shcore|shlwapi|'
system+='wtsapi32|d3d9|d3d11|dxgi|opengl32|winspool\.drv|api-ms-win-[a-z0-9-]+)(\.dll)?$'
bad=0
while IFS= read -r -d '' binary; do
  imports=$(x86_64-w64-mingw32-objdump -p "$binary" | awk '/DLL Name:/ { print $3 }')
  echo "$(basename "$binary") imports: $(echo $imports)"
  for dll in $imports; do
    lower=$(echo "$dll" | tr '[:upper:]' '[:lower:]')
    [[ $lower =~ $system ]] && continue
    # Beside the binary, or beside the programs: Windows looks in the
    # program's folder for what a plugin in a folder below it imports.
    [ -n "$(find "$(dirname "$binary")" "$top" -maxdepth 1 -iname "$dll")" ] && continue
    echo "  $dll is neither in the zip nor part of Windows" >&2
    bad=1
  done
done < <(find "$top" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
[ $bad -eq 0 ] || exit 1

# The program of tests/installed, as a user builds it: CMake's package from
# the zip, the import library, the headers; run beside the zip's DLLs (with
# its own C++ runtime linked in, as the zip carries none).
cmake -S "$here/../../tests/installed" -B "$work/consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_EXE_LINKER_FLAGS=-static -Ddotart_DIR="$top/lib/cmake/dotart" > "$work/consumer.log" 2>&1 \
  && cmake --build "$work/consumer" >> "$work/consumer.log" 2>&1 \
  || { cat "$work/consumer.log" >&2; exit 1; }
cp "$work/consumer/pixelate_one.exe" "$top/"
echo "a program built against the zip's library: $(WINEDEBUG=-all \
  WINEPREFIX=${WINEPREFIX:-$work/wine} /usr/lib/wine/wine64 "$top/pixelate_one.exe" \
  "$picture" "$work/out.png")"
[ -s "$work/out.png" ] || { echo "the library's program wrote nothing" >&2; exit 1; }
