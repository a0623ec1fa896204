// State restores and the editor's copies of a calibration on other threads while blocks render,
// in every module that calibrates (and the Quantizer's host resets, which it takes beside
// rendering). Two calibrations alternate, each giving one value wherever it is read: every sample
// must be one of the two, never a half-written table, the cleared one a reset leaves before the
// restore, or no table at all; and the thread sanitizer must see no race.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "calibrating_modules.h"
#include "framework/au_base.h"
#include "framework/module_base.h"
#include "framework/state_chunk.h"
#include "modules/quantizer/quantizer_module.h"
#include "modules/shared/calibration_handover.h"
#include "support/module_host.h"

namespace {

constexpr int32_t kBlock = 64;
constexpr int kRestores = 200;
constexpr int kLeastBlocks = 100;
constexpr float kValues[2] = {0.25f, -0.5f};

// A state chunk holding only a calibration whose every value is `value`.
std::vector<std::byte> CalibrationChunk(bool quantizer, float value) {
  StateRecordList records;
  if (quantizer) {
    modules::QuantizerCalibration c;
    c.count = 1;
    c.value[0] = value;
    c.note[0] = 60;
    modules::AddQuantizerCalibrationRecord(records, c);
  } else {
    modules::CalibrationTable t;
    for (modules::CalibrationPoint& p : t.points) p.value = value;
    t.valid.fill(1);
    modules::AddCalibrationTableRecord(records, t);
  }
  const std::vector<uint8_t> bytes = StateChunk::Build(records);
  std::vector<std::byte> out(bytes.size());
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

void Restore(QvrlMirelockBase& module, std::vector<std::byte>& chunk) {
  hostapi::ChunkRecord record;
  record.size = static_cast<uint32_t>(chunk.size());
  record.data = chunk.data();
  ASSERT_EQ(module.SetChunk(kStateChunkID, &record), 0);
}

// What the editor does beside the audio thread: copies of the table to draw, and saves.
float ReadAsTheEditorDoes(QvrlMirelockBase& module, bool quantizer) {
  if (quantizer) {
    return static_cast<QvrlMirelockQuantizer::QvrlMirelock&>(module).Calibration().value[0];
  }
  modules::CalibrationTableHandover* calibration = nullptr;
  EXPECT_EQ(
      module.GetProperty(kPropertyCalibrationHandover, 0, 0, &calibration, sizeof calibration), 0);
  // The name, as a text field shows it and renames it, beside the audio thread's changes.
  uint32_t size = 0;
  EXPECT_EQ(module.GetPropertyInfo(kPropertyCalibrationName, 0, 0, &size, nullptr), 0);
  char name[64] = {};
  EXPECT_EQ(module.GetProperty(kPropertyCalibrationName, 0, 0, name, sizeof name), 0);
  EXPECT_EQ(module.SetProperty(kPropertyCalibrationName, 0, 0, "drawn", 6), 0);
  return calibration == nullptr ? 0.0f : calibration->Copy().points[60].value;
}

TEST(CalibrationThreads, RestoresResetsAndCopiesBesideRendering) {
  for (const calibrationtest::CalibratingModule& c : calibrationtest::CalibratingModules(kBlock)) {
    SCOPED_TRACE(c.module);
    testsupport::ModuleInstance instance(c.module, 48000, kBlock);
    QvrlMirelockBase& module = instance.Module();
    host::HostInstance& host = instance.Host();
    c.setUp(host);
    std::vector<std::byte> chunks[2] = {CalibrationChunk(c.quantizer, kValues[0]),
                                        CalibrationChunk(c.quantizer, kValues[1])};
    Restore(module, chunks[0]);
    // The Follower's first analysis comes after 2047 samples: from then on it has a pitch.
    for (int i = 0; i < 40; ++i) host.Render(c.inputs, kBlock, kBlock, c.midi);

    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::atomic<int> strays{0};
    std::atomic<float> stray{0};
    std::thread audio([&] {
      while (!done.load()) {
        const auto out = host.Render(c.inputs, kBlock, kBlock, c.midi);
        for (const float v : out[0]) {
          if (v == kValues[0] || v == kValues[1]) continue;
          strays.fetch_add(1);
          stray.store(v);
        }
        blocks.fetch_add(1);
      }
    });
    std::thread editor([&] {
      while (!done.load()) {
        const float v = ReadAsTheEditorDoes(module, c.quantizer);
        if (v != kValues[0] && v != kValues[1]) strays.fetch_add(1);
      }
    });
    for (int i = 0; i < kRestores || blocks.load() < kLeastBlocks; ++i) {
      Restore(module, chunks[i % 2]);
      if (c.quantizer && i % 10 == 0) host.ResetProcessing();
      if (i % 25 == 0) {
        EXPECT_FALSE(host.SaveState().empty());
      }
    }
    done.store(true);
    audio.join();
    editor.join();
    EXPECT_EQ(strays.load(), 0) << "for example " << stray.load();
  }
}

}  // namespace
