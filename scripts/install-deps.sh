#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages.
# Does nothing when all of them are already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev clang-format
  libboost-dev libboost-log-dev libboost-program-options-dev
  libboost-filesystem-dev libboost-thread-dev libboost-locale-dev
  libboost-system-dev libboost-chrono-dev libboost-date-time-dev
  libboost-atomic-dev
  qtbase5-dev qtbase5-dev-tools libqt5svg5
  libpugixml-dev libudev-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  socat xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run this script as root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
