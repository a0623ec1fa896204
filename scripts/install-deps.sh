#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the reference host need.
# Idempotent: packages already present are skipped, so a second run does not touch apt.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  # product
  liblua5.1-0-dev liboscpack-dev libftgl-dev libfreetype-dev libglew-dev libpng-dev zlib1g-dev
  libx11-dev libgl-dev libglu1-mesa-dev librtmidi-dev libjack-jackd2-dev
  # the LV2 bundle (headers only), the lilv tools and library its tests load it with, and the
  # validator of its .ttl files (lv2_validate runs sord_validate)
  lv2-dev liblilv-dev lilv-utils sordi
  # reference host
  libsndfile1-dev libcli11-dev
  # dialogs for a person
  zenity
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth libxtst-dev libgl1-mesa-dri fonts-dejavu-core
  liblo-tools lua5.1 jackd2
  # libFuzzer and the sanitizer runtimes for clang (the fuzzing step of scripts/test.sh)
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks about real-time priority; answer for it.
echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections 2>/dev/null || true
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
