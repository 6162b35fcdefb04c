#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests, the benchmarks and the fuzz targets use.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config
  # libraries
  libsqlite3-dev libssl-dev libicu-dev nlohmann-json3-dev
  qt6-base-dev qt6-image-formats-plugins
  libsecret-1-dev libpam0g-dev
  libcurl4-openssl-dev libavahi-client-dev libmecab-dev mecab-ipadic-utf8
  libxcb1-dev libxcb-keysyms1-dev libxcb-xtest0-dev libxtst-dev libx11-dev libx11-xcb-dev
  qcoro-qt6-dev libheif-dev libde265-0 libtiff-dev libwebp-dev qt6-svg-dev fonts-noto-cjk
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev libheif-examples
  clang-14 libclang-rt-14-dev
  dbus dbus-x11 gnome-keyring libpam-wrapper
  xvfb xauth openbox xdotool xclip x11-utils avahi-daemon avahi-utils openssl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
