#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the reference host need; with --test also
# those only the test command needs (a real DAW for the end-to-end tests), which the main job leaves
# out to stay light.
# Idempotent: packages already present are skipped, so a second run does not touch apt.
set -euo pipefail

with_tests=0
case "${1:-}" in
  "") ;;
  --test) with_tests=1 ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  # product
  liblua5.1-0-dev liboscpack-dev libftgl-dev libfreetype-dev libglew-dev libpng-dev zlib1g-dev
  libx11-dev libxcb1-dev libgl-dev libglu1-mesa-dev librtmidi-dev libjack-jackd2-dev
  # the LV2 bundle (headers only), the lilv tools and library its tests load it with, and the
  # validator of its .ttl files (lv2_validate runs sord_validate)
  lv2-dev liblilv-dev lilv-utils sordi
  # reference host
  libsndfile1-dev libcli11-dev
  # dialogs for a person, and the desktop's opener of web addresses and folders (xdg-open)
  zenity xdg-utils
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth libxtst-dev libgl1-mesa-dri fonts-dejavu-core
  liblo-tools lua5.1 jackd2
  # libFuzzer and the sanitizer runtimes for clang (the fuzzing step of scripts/test.sh)
  clang libclang-rt-14-dev
)
test_only_packages=(
  # the end-to-end test in a real DAW: its headless session and export tools (ardour7-lua,
  # ardour7-export) with the Dummy audio backend
  ardour
  # scripts/stress.sh: the processor load beside the repeated tests, and the backtrace of a crash
  stress-ng gdb
  # the editor in other hosts: jalv's GTK and Qt front ends (the Qt one embeds X11 editors through
  # Qt's X11 extras), and xdotool to destroy or kill the editor's window under them
  jalv libqt5x11extras5 xdotool
  # a window manager for the editor's dialog windows as users see them
  openbox
)
if [ "$with_tests" -eq 1 ]; then packages+=("${test_only_packages[@]}"); fi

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
