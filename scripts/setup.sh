#!/usr/bin/env bash
# Installs from Debian whatever the build, the tests and the tools need and is missing.
set -euo pipefail

packages=(
    build-essential clang cmake ninja-build pkg-config ccache
    juce-modules-source libfftw3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth libxtst-dev libxdamage-dev
    fonts-lato fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing from Debian: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
