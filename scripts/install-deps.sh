#!/usr/bin/env bash
# Installs every build, test and tool dependency from Debian's packages.
# Idempotent: packages already present are not touched, and apt is not called at all
# when nothing is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev llvm
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libsimdjson-dev rapidjson-dev libcli11-dev
  libisal-dev libdeflate-dev zlib1g-dev libmodpbase64-dev
  libspng-dev libpng-dev libturbojpeg0-dev
  libsdl2-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
  libepoxy-dev libegl-dev libgles-dev libgl1-mesa-dri libglm-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core
  xvfb xauth
  libcurl4-openssl-dev libcpp-httplib-dev
  libtinygltf-dev libdraco-dev libmeshoptimizer-dev
  curl python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
