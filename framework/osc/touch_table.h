// The process-wide touch table: the last state of up to 16 touches that a touch controller
// reports in "t3d" frames (a bundle that starts with "/t3d/frm", then one "/t3d/tch<n>"
// message per touch with x, y, z and note). Any instance's OSC server writes it; every
// Soundplane instance reads it on its audio thread. Each field is one relaxed atomic, so a
// reader may see a touch halfway through an update and uses what it reads.
#pragma once

#include <oscpack/osc/OscReceivedElements.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

namespace QV {

inline constexpr int32_t kTouchCount = 16;

struct Touch {
  std::atomic<uint8_t> gate{0};  // 1 while z is above 0
  std::atomic<float> x{0};
  std::atomic<float> y{0};
  std::atomic<float> z{0};  // pressure
  std::atomic<float> note{0};
};

// Entry i holds touch number i + 1. All zeros from load time; never cleared.
using TouchTable = std::array<Touch, kTouchCount>;
TouchTable& SoundplaneTouchTable();

// Whether a bundle is a frame: its first element is a message whose address begins with
// "/t3d/frm".
bool IsT3DFrame(const osc::ReceivedBundle& bundle);

// Writes the frame's touches into the table, in element order; nested bundles and other
// messages are skipped. Each touch message (and its bytes) is handed to `record` after its
// fields are stored. Throws osc::Exception for a malformed element or a touch without four
// float32 arguments; what the frame wrote before stays.
void WriteT3DFrame(
    const osc::ReceivedBundle& bundle, TouchTable& table,
    const std::function<void(const osc::ReceivedMessage&, std::string_view bytes)>& record);

}  // namespace QV
