#!/usr/bin/env bash
# Installs every Debian package that building and testing Sorvane needs.
# Quick when everything is already present: dpkg is asked first, apt only
# runs for what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libcurl4-openssl-dev libfmt-dev rapidjson-dev libsodium-dev
  libcairo2-dev libx11-dev libxinerama-dev libxrandr-dev libpng-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth openbox x11-utils
  opencolorio-tools
  libpango1.0-dev fonts-liberation2 zenity libxtst-dev xdg-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages (${missing[*]}); run as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
