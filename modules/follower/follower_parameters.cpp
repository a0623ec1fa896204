/*
 * Defines the Follower's 21 parameter rows (name, unit, minimum, maximum, default and, for some
 * rows, option names or a value-text rule) and turns a flat value array into the core's
 * FollowerParameters. The converter reads by fixed index, so the row order here and the indices in
 * FollowerParametersFromValues must change together.
 */
#include "modules/follower/follower_parameters.h"

namespace QvrlMirelockFollower {

namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kGeneric = kParameterUnitGeneric;
constexpr uint32_t kHertz = kParameterUnitHertz;
constexpr uint32_t kDecibels = kParameterUnitDecibels;
constexpr uint32_t kMilliseconds = kParameterUnitMilliseconds;

// Option names go in index order: each range of 0..2 gives one name per index.
constexpr const char* kSourceNames[] = {"L+R", "Left", "Right"};
constexpr const char* kPitchModeNames[] = {"V/Octave", "Hz/V", "Calibrated"};
constexpr const char* kScaleModeNames[] = {"Manual", "Kavlan", "Pellow"};

}  // namespace

// The rows are in module index order. "OSC Port Offset" sits at index 13, which matches
// kParamOSCPortOffset in the header.
const ParameterDescription kFollowerParameterTable[kFollowerParameterCount] = {
    {"Input Source", kIndexed, 0.0f, 2.0f, 0.0f, kSourceNames},
    {"Lowpass Cutoff", kHertz, 10.0f, 1000.0f, 800.0f},
    {"Highpass Cutoff", kHertz, 10.0f, 1000.0f, 100.0f},
    {"Env Gain", kDecibels, 0.0f, 48.0f, 12.0f},
    {"Env Attack", kMilliseconds, 1.0f, 1000.0f, 50.0f},
    {"Env Release", kMilliseconds, 1.0f, 1000.0f, 50.0f},
    {"Env Gate", kGeneric, 0.0f, 1.0f, 0.0f},
    {"Output Pitch L", kGeneric, -1.0f, 1.0f, 1.0f},
    {"Output Pitch R", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Output Env L", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Output Env R", kGeneric, -1.0f, 1.0f, 1.0f},
    {"Smoothing L", kMilliseconds, -500.0f, 500.0f, 0.0f, {}, ValueTextRule::kOffWithinHalfMs},
    {"Smoothing R", kMilliseconds, -500.0f, 500.0f, 0.0f, {}, ValueTextRule::kOffWithinHalfMs},
    {"OSC Port Offset", kIndexed, 0.0f, 100.0f, 0.0f, {}, ValueTextRule::kOffAtZero},
    {"Pitch Mode", kIndexed, 0.0f, 2.0f, 0.0f, kPitchModeNames},
    {"Volts Per Octave", kGeneric, 0.5f, 4.0f, 1.0f},
    {"Hz Per Volt", kHertz, 10.0f, 10000.0f, 1000.0f},
    {"V Scale Mode", kIndexed, 0.0f, 2.0f, 0.0f, kScaleModeNames},
    {"Manual V Scale", kGeneric, 1.0f, 15.0f, 10.0f},
    {"Zero V Coarse", kParameterUnitMIDINoteNumber, 0.0f, 127.0f, 48.0f},
    {"Zero V Fine", kParameterUnitCents, -50.0f, 50.0f, 0.0f},
};

// v must hold kFollowerParameterCount values in table order. Index 13, the OSC port offset, is
// skipped because the core has no field for it. Values pass on as read, with no clamping here.
FollowerParameters FollowerParametersFromValues(const float* v) {
  FollowerParameters p;
  p.inputSource = v[0];
  p.lowpassHz = v[1];
  p.highpassHz = v[2];
  p.envGainDb = v[3];
  p.attackMs = v[4];
  p.releaseMs = v[5];
  p.envGate = v[6];
  // Each pair takes the L row first, so {v[7], v[8]} holds the pitch weights for L and then R.
  p.pitchWeight = {v[7], v[8]};
  p.envWeight = {v[9], v[10]};
  p.smoothingMs = {v[11], v[12]};
  p.pitchMode = v[14];
  p.voltsPerOctave = v[15];
  p.hzPerVolt = v[16];
  p.scaleMode = v[17];
  p.manualScale = v[18];
  p.zeroCoarse = v[19];
  p.zeroFine = v[20];
  return p;
}

}  // namespace QvrlMirelockFollower
