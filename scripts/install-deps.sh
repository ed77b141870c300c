#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Talvoro needs.
# Idempotent: apt-get runs only when a package is missing. Needs root.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config lld
  libgtest-dev libgmock-dev libbenchmark-dev time bc
  librtaudio-dev
  jackd2
  libfluidsynth-dev timgm6mb-soundfont
  libplist-utils
  llvm-19-dev libffi-dev
  gobjc gobjc++ libgnustep-base-dev libgnustep-gui-dev
  libasound2-dev libjack-jackd2-dev midicsv
  liblo-tools liblo-dev
  libopenblas-serial-dev
  libfftw3-dev libsndfile1-dev libsleef-dev
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev libespeak-ng-dev sox sndfile-programs python3
  libcairo2-dev libpango1.0-dev libpixman-1-dev libpng-dev fonts-urw-base35 libjpeg-dev
  xvfb xauth xdotool gnustep-back0.29-cairo imagemagick avahi-daemon avahi-utils libavahi-client-dev dbus-daemon libx11-dev
  libxtst-dev poppler-utils
  libgl-dev libglu1-mesa-dev freeglut3-dev libegl-dev
  libavdevice-dev libavfilter-dev libavformat-dev libavcodec-dev libswscale-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
