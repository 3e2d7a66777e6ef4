#!/usr/bin/env bash
# Installs the Debian packages the recorder and its tests need. Quiet and quick
# when everything is already there, so every entry point can call it.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5x11extras5-dev libqt5svg5-dev
  ffmpeg
  libpulse-dev pulseaudio pulseaudio-utils libasound2-plugins
  libxcb1-dev libxcb-res0-dev libxcb-xinput-dev libxcb-shape0-dev libxcb-xkb-dev
  libx11-dev libx11-xcb-dev libxi-dev libxext-dev libxtst-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libfftw3-dev libgl-dev libgl1-mesa-dri
  xvfb xauth x11-utils xdotool openbox
  fonts-noto-cjk sox python3 procps time
  pipewire pipewire-pulse wireplumber dbus
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
