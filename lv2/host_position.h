// The song position an LV2 host tells, made exact. Hosts round the beat they write (Ardour to
// the nearest 1/1920 quarter: 6 samples at 120 BPM), tell a tempo change at the next cycle, and
// read the beat and tempo either in quarters whatever the meter's unit (Ardour) or in beats of
// the unit. Within one tempo the host's beat is a straight line of its frame,
// beat = offset + frame x tempo, so the offset is what is followed: taken exact where the told
// beat agrees with a line already known (the song from frame 0, the line before a locate, a
// tempo change on the beat), else narrowed with each further report, whose rounding falls at
// another phase of the tick grid every cycle.
#pragma once

#include <cstdint>

namespace lv2bridge {

// One time:Position as told; a field the host leaves out keeps its last value.
struct HostPositionReport {
  bool frameTold = false;
  double frame = 0;
  double speed = 0;
  double bar = -1;  // < 0: not told
  double barBeat = 0;
  double beat = -1;  // < 0: not told
  double beatUnit = 4;
  double beatsPerBar = 4;
  double beatsPerMinute = 120;
};

struct FollowedPosition {
  double quarters = 0;  // at the report's frame, unclamped
  double tempo = 120;   // quarters a minute
  int32_t meterNumerator = 4;
  int32_t meterDenominator = 4;
  bool playing = false;
  bool exact = false;  // on a line known exactly, not one still narrowed
};

class HostPositionFollower {
 public:
  explicit HostPositionFollower(double sampleRate) : sampleRate_(sampleRate) {}

  // `ran`: frames rendered since the last report.
  FollowedPosition Follow(const HostPositionReport& report, int64_t ran);
  // True while the host's beats are read as quarters (Ardour's way).
  bool BeatsInQuarters() const { return beatsInQuarters_; }

 private:
  // beat - frame x perFrame, for the reports of one tempo: exact, or the lowest and highest seen.
  struct Line {
    bool valid = false;
    bool exact = false;
    double perFrame = 0;  // quarters per frame
    double lowest = 0;
    double highest = 0;
    double Offset() const { return exact ? lowest : 0.5 * (lowest + highest); }
    double At(double frame) const { return Offset() + frame * perFrame; }
  };

  void ReadUnits(const HostPositionReport& report, bool continuous);
  bool Takes(Line& line, double residual) const;
  bool TempoChangedOnGrid(const Line& old, double fromFrame, double frame, double perFrame,
                          double told);

  double sampleRate_;
  bool beatsInQuarters_ = true;
  bool havePrevious_ = false;
  HostPositionReport previous_;
  double previousFrame_ = 0;     // the host's, or counted here when it tells none
  bool framesAreHosts_ = false;  // the line stands against the host's frames
  double shift_ = 0;             // added to the told beat where a meter change renumbered the bars
  Line line_;
};

}  // namespace lv2bridge
