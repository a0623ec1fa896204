#!/usr/bin/env bash
# Sets up, builds (the plug-in, the reference host and the LV2 bundle) and runs the main job: the reference host lists the modules of the plug-in, then
# renders four seconds of an LFO (a tempo-synced saw on output 1, a sine on output 2) to out/lfo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target mirelock mirelock-host mirelock_lv2_bundle
host=build/release/host/mirelock-host
"$host" list
mkdir -p out
"$host" render lfo --seconds 4 --tempo 120 --out out/lfo.wav \
  --set "Sync L=Tempo" --set "Beats L=4" --set "Beat Divisor L=1/4" --set "Saw L=1" \
  --set "Speed R=2" --set "Sine R=1"
echo "rendered out/lfo.wav"
