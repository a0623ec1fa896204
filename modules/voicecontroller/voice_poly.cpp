/*
 * Implements the pieces declared alongside: marker samples that carry a record index in a float's
 * bit pattern, the Master's item ring with its batch records, and the Master's note-off, sustain
 * and all-notes-off bookkeeping. The Master posts items with Post. CloseBatch then publishes them
 * as a record with a release store and answers its index, which MarkerSample turns into a sample.
 * A Voice decodes that sample with MarkerRecord and reads the items with CopyRecord under an
 * acquire load. Post and CloseBatch share batchStart_, batchCount_ and pitchSlot_, so only one
 * thread may write.
 */
#include "modules/voicecontroller/voice_poly.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace QvrlMirelockVoiceController {

namespace {

constexpr uint32_t kMarkerBase = 0x40800000u;
constexpr uint8_t kStatusNoteOff = 0x80;
constexpr uint8_t kStatusPitchWheel = 0xE0;
constexpr uint8_t kReleaseVelocity = 127;

// The status goes in the low byte, then data1, data2 and target upwards; Unpack reads them back in
// the same order.
uint32_t Pack(const PolyItem& item) {
  return static_cast<uint32_t>(item.status) | static_cast<uint32_t>(item.data1) << 8 |
         static_cast<uint32_t>(item.data2) << 16 | static_cast<uint32_t>(item.target) << 24;
}

PolyItem Unpack(uint32_t word) {
  return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
          static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
}

}  // namespace

float MarkerSample(uint32_t record) {
  // Record 1 gives 0x40810000, which is 4.03125; the modulo keeps the record field within 13 bits.
  return std::bit_cast<float>(kMarkerBase + ((record % kPolyRecordCount) << 16));
}

std::optional<uint32_t> MarkerRecord(float sample) {
  const uint32_t bits = std::bit_cast<uint32_t>(sample);
  // The low 16 bits must be zero and the value at least 4.0; anything else yields no record.
  if ((bits & 0xFFFFu) != 0 || bits < kMarkerBase) return std::nullopt;
  const uint32_t record = (bits - kMarkerBase) >> 16;
  if (record >= kPolyRecordCount) return std::nullopt;
  return record;
}

float MasterPassLimit() {
  return std::nextafter(2.0f, 0.0f);
}

void PolyRing::Reset() {
  for (std::atomic<uint32_t>& item : items_) item.store(0, std::memory_order_relaxed);
  for (std::atomic<uint64_t>& record : records_) record.store(0, std::memory_order_relaxed);
  itemWrite_ = 0;
  recordWrite_ = 0;
  batchStart_ = 0;
  batchCount_ = 0;
  pitchSlot_.fill(kNoSlot);
}

void PolyRing::Post(const PolyItem& item) {
  const bool pitch = item.status == kStatusPitchWheel && item.target <= kMaxVoices;
  // Inside an open batch, a later bend for the same target overwrites its earlier slot in place,
  // so the batch keeps only the last value.
  if (pitch && batchCount_ > 0 && pitchSlot_[item.target] != kNoSlot) {
    items_[pitchSlot_[item.target]].store(Pack(item), std::memory_order_relaxed);
    return;
  }
  // The first item of a batch fixes where its record will start.
  if (batchCount_ == 0) batchStart_ = itemWrite_;
  if (pitch) pitchSlot_[item.target] = itemWrite_;
  items_[itemWrite_].store(Pack(item), std::memory_order_relaxed);
  itemWrite_ = (itemWrite_ + 1) % kPolyItemCount;
  // Once a batch fills the ring, the write has just landed on batchStart_, so the window slides on
  // by one and the count stays at kPolyItemCount.
  if (batchCount_ < kPolyItemCount) {
    ++batchCount_;
  } else {
    // The oldest of this batch is overwritten (and with it any pitch slot there).
    for (uint32_t& slot : pitchSlot_) {
      if (slot == batchStart_) slot = kNoSlot;
    }
    batchStart_ = (batchStart_ + 1) % kPolyItemCount;
  }
}

uint32_t PolyRing::CloseBatch() {
  const uint32_t record = recordWrite_;
  // The start goes in the low 32 bits and the count in the high; the release store orders the
  // earlier relaxed item stores before a reader's acquire load.
  records_[record].store(static_cast<uint64_t>(batchStart_) | static_cast<uint64_t>(batchCount_)
                                                                  << 32,
                         std::memory_order_release);
  recordWrite_ = (recordWrite_ + 1) % kPolyRecordCount;
  batchCount_ = 0;
  // Clearing the slots stops the next batch from rewriting items of a batch that is already
  // closed.
  pitchSlot_.fill(kNoSlot);
  return record;
}

void PolyRing::CopyRecord(uint32_t record, PolyBatch& out) const {
  const uint64_t word = records_[record % kPolyRecordCount].load(std::memory_order_acquire);
  const uint32_t first = static_cast<uint32_t>(word);
  out.count = std::min<uint32_t>(static_cast<uint32_t>(word >> 32), kPolyItemCount);
  for (uint32_t i = 0; i < out.count; ++i) {
    out.items[i] = Unpack(items_[(first + i) % kPolyItemCount].load(std::memory_order_relaxed));
  }
}

void PolyMaster::Reset() {
  polyphony_ = 1;
  Clear();
}

void PolyMaster::Clear() {
  nextVoice_ = 1;
  voiceNote_.fill(-1);
  heldOrder_.fill(0);
  heldCount_ = 0;
  sustain_ = false;
}

void PolyMaster::PostNoteOff(PolyRing& ring, uint32_t voice, uint8_t note) {
  ring.Post({kStatusNoteOff, note, kReleaseVelocity, static_cast<uint8_t>(voice)});
}

bool PolyMaster::NoteOff(const PolyItem& item, PolyRing& ring) {
  const uint8_t n = item.data1 > 127 ? 127 : item.data1;
  const uint32_t v = heldOrder_[n];
  if (v == 0) return false;
  heldOrder_[n] = 0;
  --heldCount_;
  // A voice that was given another note since keeps it.
  if (!sustain_ && voiceNote_[v] == n) {
    voiceNote_[v] = -1;
    PolyItem posted = item;
    posted.target = static_cast<uint8_t>(v);
    ring.Post(posted);
  }
  // True only when this release took the last held key.
  return heldCount_ == 0;
}

void PolyMaster::Sustain(bool down, PolyRing& ring) {
  if (down == sustain_) return;
  sustain_ = down;
  // Pressing the pedal only records it. On release, each voice whose note no key still holds gets
  // its deferred note-off.
  if (down) return;
  for (uint32_t v = 1; v <= kMaxVoices; ++v) {
    const int32_t note = voiceNote_[v];
    if (note < 0 || note > 127) continue;
    if (heldOrder_[static_cast<size_t>(note)] != 0) continue;
    PostNoteOff(ring, v, static_cast<uint8_t>(note));
    voiceNote_[v] = -1;
  }
}

void PolyMaster::AllNotesOff(PolyRing& ring) {
  for (uint32_t v = 1; v <= kMaxVoices; ++v) {
    if (voiceNote_[v] < 0) continue;
    PostNoteOff(ring, v, static_cast<uint8_t>(voiceNote_[v]));
    voiceNote_[v] = -1;
  }
  heldOrder_.fill(0);
  heldCount_ = 0;
}

}  // namespace QvrlMirelockVoiceController
