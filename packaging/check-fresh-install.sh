#!/usr/bin/env bash
# Installs the packages with apt on a fresh, minimal Debian 12 (debootstrap
# into a temporary folder, Debian's archive only) and checks that they pull
# in everything: dotart-cli --version runs, a photo converts, dotart opens
# its window (offscreen, there being no display in the chroot), and the
# shared library is known to the dynamic linker.
#   bash packaging/check-fresh-install.sh dotart_VERSION_amd64.deb [libdotart*.deb...]
# Needs root for debootstrap and chroot: it asks sudo when it may, and
# otherwise says so and does nothing.
set -euo pipefail

debs=()
for deb in "$@"; do
  debs+=("$(realpath "$deb")")
done
if [ "$(id -u)" -ne 0 ]; then
  if sudo -n true 2>/dev/null; then
    exec sudo bash "$0" "${debs[@]}"
  fi
  echo "SKIPPED: a fresh install needs root (or sudo without a password) for debootstrap and chroot"
  exit 0
fi
root=$(mktemp -d /tmp/dotart-fresh.XXXXXX)
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
debootstrap --variant=minbase bookworm "$root" "${mirror:-http://deb.debian.org/debian}" > "$root.log" 2>&1 \
  || { cat "$root.log"; rm -f "$root.log"; exit 1; }
rm -f "$root.log"
mount -t proc proc "$root/proc"
cp "${debs[@]}" "$root/tmp/"
installed=""
for deb in "${debs[@]}"; do
  installed+=" /tmp/$(basename "$deb")"
done
cp "$(dirname "$0")/../tests/data/interlaced.png" "$root/tmp/photo.png"
chroot "$root" /bin/bash -euo pipefail -c '
  export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends '"$installed"' > /tmp/apt.log 2>&1 \
    || { cat /tmp/apt.log; exit 1; }
  dotart-cli --version
  mkdir /tmp/out
  dotart-cli --no-config -q /tmp/photo.png -o /tmp/out
  test -s /tmp/out/photo_pixelated_16_16.png
  # The window stays open until closed; still running after three seconds
  # means it came up.
  cd /tmp
  status=0
  QT_QPA_PLATFORM=offscreen timeout 3 dotart > /tmp/window.log 2>&1 || status=$?
  if [ $status -ne 124 ]; then
    echo "the window did not stay open (exit $status):"; cat /tmp/window.log; exit 1
  fi
  if dpkg -s libdotart0 > /dev/null 2>&1; then
    ldconfig -p | grep -q "libdotart.so.0 " || { echo "libdotart.so.0 is not in the linker cache"; exit 1; }
  fi
  echo "fresh Debian 12: installed with its dependencies, converted a photo, opened the window"
'
