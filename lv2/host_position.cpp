#include "lv2/host_position.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "host/core/host_instance.h"

namespace lv2bridge {

namespace {

// A told beat lies on a known line when rounding to 1/1920 quarter explains the difference (with
// room for a beat told as a float).
constexpr double kOnLine = 0.5 / 1920.0 + 1e-6;
// The most the beats of one line may scatter: a host that cuts its beats to 1/960 quarter, and
// ours in whole samples.
constexpr double kScatter = 2.0 / 960.0;
// Bar lines fall on 32nd notes: a meter change renumbers the host's bars by a multiple of them.
constexpr double kBarGrid = 8.0;
// Where a told tempo change may have been: on a quarter, an eighth or a 16th, taking the
// coarsest that explains the told beat; more places than this in one report are not looked at.
constexpr std::array<double, 3> kChangeGrids = {1.0, 0.5, 0.25};
constexpr int kMostChangePlaces = 256;

}  // namespace

// Hosts that count the beat in the meter's unit tell its fraction in that unit; Ardour tells the
// beat of the bar in whole beats of the unit with a fraction in quarters (in x/8, never half a
// quarter or more), and the tempo in quarters. A fraction past Ardour's shows the unit; where the
// meter changes as the song runs on, the reading that keeps the tempo is the host's.
void HostPositionFollower::ReadUnits(const HostPositionReport& r, bool continuous) {
  if (r.beatUnit == 4 || r.bar < 0) return;
  const double quartersPerUnit = 4.0 / r.beatUnit;
  if (quartersPerUnit < 1.0 && r.barBeat - std::floor(r.barBeat) >= quartersPerUnit + 1e-6) {
    beatsInQuarters_ = false;
    return;
  }
  const bool sameMeter = previous_.beatUnit == r.beatUnit && previous_.beatsPerBar == r.beatsPerBar;
  if (continuous && !sameMeter && line_.valid) {
    const double tempo = line_.perFrame * 60.0 * sampleRate_;
    const bool asQuarters = std::abs(r.beatsPerMinute - tempo) <= 1e-6 * tempo;
    const bool asUnits = std::abs(r.beatsPerMinute * quartersPerUnit - tempo) <= 1e-6 * tempo;
    if (asQuarters != asUnits) beatsInQuarters_ = asQuarters;
  }
}

bool HostPositionFollower::Takes(Line& line, double residual) const {
  if (line.exact) return std::abs(residual - line.lowest) <= kOnLine;
  const double lowest = std::min(line.lowest, residual);
  const double highest = std::max(line.highest, residual);
  if (highest - lowest > kScatter) return false;
  line.lowest = lowest;
  line.highest = highest;
  return true;
}

// A tempo told at `frame` that the line of the old one does not explain: the change lay between
// the last report and this one. Where exactly one place on a grid of the old line puts the told
// beat on the new line, the new line goes through that place, as exact as the old one was.
bool HostPositionFollower::TempoChangedOnGrid(const Line& old, double fromFrame, double frame,
                                              double perFrame, double told) {
  const double from = old.At(fromFrame);
  const double to = old.At(frame);
  const double ratio = perFrame / old.perFrame;
  const auto through = [&](double place) {
    // offset' = place - (place - offset) x ratio, for each bound of the old offset
    Line line = old;
    line.perFrame = perFrame;
    line.lowest = place - (place - old.lowest) * ratio;
    line.highest = place - (place - old.highest) * ratio;
    return line;
  };
  for (const double grid : kChangeGrids) {
    const double first = std::ceil(from / grid) * grid;
    if (!((to - first) / grid < kMostChangePlaces)) return false;
    int found = 0;
    double place = 0;
    for (double q = first; q <= to; q += grid) {
      const double at = (q - old.Offset()) / old.perFrame;
      if (std::abs(q + (frame - at) * perFrame - told) <= kOnLine) {
        ++found;
        place = q;
      }
    }
    if (found > 1) break;
    if (found == 1) {
      line_ = through(place);
      return true;
    }
  }
  // Told where it happened.
  if (std::abs(to - told) <= kOnLine) {
    line_ = through(to);
    return true;
  }
  return false;
}

FollowedPosition HostPositionFollower::Follow(const HostPositionReport& r, int64_t ran) {
  const bool wasPlaying = havePrevious_ && previous_.speed != 0;
  const double ranFrames = wasPlaying ? static_cast<double>(ran) : 0.0;
  const double frame = r.frameTold ? r.frame : previousFrame_ + ranFrames;
  const bool sameMeter =
      havePrevious_ && previous_.beatUnit == r.beatUnit && previous_.beatsPerBar == r.beatsPerBar;
  bool continuous =
      havePrevious_ && previous_.speed == r.speed && (r.speed == 0 || r.speed == 1) &&
      (!r.frameTold || !previous_.frameTold || r.frame == previous_.frame + ranFrames);
  const bool wereQuarters = beatsInQuarters_;
  ReadUnits(r, continuous);
  // Read anew, the line before is not this one's.
  if (wereQuarters != beatsInQuarters_ && sameMeter) continuous = false;

  const double quartersPerUnit = 4.0 / r.beatUnit;
  double told = 0;
  double tempo = r.beatsPerMinute;
  if (beatsInQuarters_) {
    const double whole = std::floor(r.barBeat);
    told = r.bar >= 0 ? (r.bar * r.beatsPerBar + whole) * quartersPerUnit + (r.barBeat - whole)
                      : std::max(r.beat, 0.0);
  } else {
    told =
        (r.bar >= 0 ? r.bar * r.beatsPerBar + r.barBeat : std::max(r.beat, 0.0)) * quartersPerUnit;
    tempo *= quartersPerUnit;
  }
  tempo = std::clamp(tempo, host::kLowestTempo, host::kHighestTempo);
  const double perFrame = tempo / 60.0 / sampleRate_;

  FollowedPosition out;
  out.tempo = tempo;
  out.playing = r.speed != 0;
  out.meterNumerator = std::max(1, static_cast<int32_t>(std::lround(r.beatsPerBar)));
  const auto unit = static_cast<int32_t>(std::lround(r.beatUnit));
  out.meterDenominator = unit >= 1 && unit <= 64 && (unit & (unit - 1)) == 0 ? unit : 4;

  const bool sameTempo = line_.valid && line_.perFrame == perFrame;
  if (!sameMeter) {
    // Running on across a meter change, the host numbers its bars anew.
    shift_ = 0;
    if (continuous && sameTempo) {
      const double running = line_.At(frame);
      const double shift = std::round((running - told) * kBarGrid) / kBarGrid;
      if (std::abs(told + shift - running) <= kOnLine) shift_ = shift;
    }
  }
  told += shift_;
  const double residual = told - frame * perFrame;

  bool followed = false;
  if (r.speed != 0 && r.speed != 1) {
    line_ = {};
  } else if (continuous && sameTempo) {
    followed = Takes(line_, residual);
  } else if (continuous && line_.valid) {
    followed = TempoChangedOnGrid(line_, previousFrame_, frame, perFrame, told);
  }
  if (r.speed != 0 && r.speed != 1) {
    out.quarters = told;
  } else if (!followed) {
    // A jump: back onto the line it left (a locate, a loop), onto the song's own line from
    // frame 0 at this tempo, or a line of its own.
    Line before = line_;
    if (r.frameTold && framesAreHosts_ && sameTempo && Takes(before, residual)) {
      line_ = before;
    } else if (r.frameTold && std::abs(residual) <= kOnLine) {
      line_ = {true, true, perFrame, 0.0, 0.0};
    } else {
      line_ = {true, false, perFrame, residual, residual};
    }
    framesAreHosts_ = r.frameTold;
  }
  if (line_.valid) out.quarters = line_.At(frame);
  out.exact = line_.valid && line_.exact;

  havePrevious_ = true;
  previous_ = r;
  previousFrame_ = frame;
  return out;
}

}  // namespace lv2bridge
