// A test plug-in for the Ardour test: it passes two channels through and, while the transport
// rolls, writes them with the song's sample the host's time:Position puts each stretch on. So
// clocks are measured on the song's own timeline however the host loops, without the delays a
// recording is aligned by. It writes to <tag>.raw in the folder MIRELOCK_SIGNAL_TAP_DIR names,
// and nowhere without it. A stretch: the song's sample (int64), the count (uint32), then the
// count's floats of each channel in turn.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Copies two input channels to two outputs and, while the host reports a nonzero speed, appends
// each stretch of input to a raw file stamped with the song's sample. Run splits each block at its
// control events: samples before an event are written under the current position, then Take lets
// that event's time:Position replace the frame and speed. Write advances the stamp by each
// stretch's count, so stretches stay contiguous until a new frame arrives. The file opens on the
// first write, and a failed open is remembered.
constexpr char kUri[] = "urn:com.quorvel.mirelock.test:signal-tap";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

class SignalTap {
 public:
  explicit SignalTap(const LV2_URID_Map* map)
      : position_(map->map(map->handle, LV2_TIME__Position)),
        frame_(map->map(map->handle, LV2_TIME__frame)),
        speed_(map->map(map->handle, LV2_TIME__speed)) {}

  // Ports 0–1 are inputs, 2–3 outputs, 4 the atom control sequence and 5 the tag control.
  void Connect(uint32_t port, void* data) {
    if (port < 2) in_[port] = static_cast<const float*>(data);
    if (port >= 2 && port < 4) out_[port - 2] = static_cast<float*>(data);
    if (port == 4) control_ = static_cast<const LV2_Atom_Sequence*>(data);
    if (port == 5) tag_ = static_cast<const float*>(data);
  }

  void Run(uint32_t samples) {
    uint32_t done = 0;
    LV2_ATOM_SEQUENCE_FOREACH(control_, event) {
      // Clamping keeps an event stamped past the block from making a stretch read beyond it.
      const uint32_t at = std::min(static_cast<uint32_t>(event->time.frames), samples);
      Write(done, at);
      done = at;
      Take(&event->body);
    }
    // The samples after the last event, or the whole block when there were no events.
    Write(done, samples);
    for (int c = 0; c < 2; ++c) {
      // A host may hand the same buffer for input and output; memmove also copes with overlap.
      if (in_[c] != out_[c]) std::memmove(out_[c], in_[c], samples * sizeof(float));
    }
  }

  void Flush() {
    if (log_) std::fflush(log_.get());
  }

 private:
  void Take(const LV2_Atom* atom) {
    // Type 0 marks an atom with no type, so it cannot be a time:Position object.
    if (atom->type == 0) return;
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(atom);
    if (object->body.otype != position_) return;
    const LV2_Atom* frame = nullptr;
    const LV2_Atom* speed = nullptr;
    lv2_atom_object_get(object, frame_, &frame, speed_, &speed, 0);
    // Size checks make sure the body holds a whole value before it is read.
    if (speed != nullptr && speed->size >= sizeof(float)) {
      rolling_ = reinterpret_cast<const LV2_Atom_Float*>(speed)->body != 0.0f;
    }
    if (frame != nullptr && frame->size >= sizeof(int64_t)) {
      now_ = reinterpret_cast<const LV2_Atom_Long*>(frame)->body;
      known_ = true;
    }
  }

  void Write(uint32_t from, uint32_t to) {
    if (from >= to || !rolling_ || !known_ || !Open()) return;
    const uint32_t count = to - from;
    std::fwrite(&now_, sizeof now_, 1, log_.get());
    std::fwrite(&count, sizeof count, 1, log_.get());
    for (const float* in : in_) std::fwrite(in + from, sizeof(float), count, log_.get());
    // Example: a frame of 1000 and a 256-sample stretch give stamp 1000, count 256, and the next
    // stretch gets stamp 1256.
    now_ += count;
  }

  bool Open() {
    // Once the file is open, or an open has failed, the stored result is returned without
    // retrying.
    if (log_ || failed_) return !failed_;
    const char* folder = std::getenv("MIRELOCK_SIGNAL_TAP_DIR");
    // The tag control is rounded, so 3.4 names the file 3.raw.
    const long tag = tag_ != nullptr ? std::lround(*tag_) : 0;
    if (folder != nullptr && *folder != '\0') {
      log_.reset(
          std::fopen((std::string(folder) + "/" + std::to_string(tag) + ".raw").c_str(), "wb"));
    }
    // A missing or empty folder also counts as failed, so nothing is ever written.
    failed_ = !log_;
    return !failed_;
  }

  LV2_URID position_;
  LV2_URID frame_;
  LV2_URID speed_;
  const float* in_[2] = {};
  float* out_[2] = {};
  const LV2_Atom_Sequence* control_ = nullptr;
  const float* tag_ = nullptr;
  int64_t now_ = 0;
  bool known_ = false;
  bool rolling_ = false;
  bool failed_ = false;
  std::unique_ptr<std::FILE, FileCloser> log_;
};

LV2_Handle Instantiate(const LV2_Descriptor*, double, const char*,
                       const LV2_Feature* const* features) {
  // The URIDs need urid:map; without it no instance is made.
  for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
    if (std::strcmp(features[i]->URI, LV2_URID__map) == 0) {
      return new SignalTap(static_cast<const LV2_URID_Map*>(features[i]->data));
    }
  }
  return nullptr;
}

void Connect(LV2_Handle h, uint32_t port, void* data) {
  static_cast<SignalTap*>(h)->Connect(port, data);
}
void Run(LV2_Handle h, uint32_t samples) {
  static_cast<SignalTap*>(h)->Run(samples);
}
void Deactivate(LV2_Handle h) {
  // Only flushes; the file stays open until Cleanup deletes the instance and FileCloser closes it.
  static_cast<SignalTap*>(h)->Flush();
}
void Cleanup(LV2_Handle h) {
  delete static_cast<SignalTap*>(h);
}

const LV2_Descriptor kDescriptor = {kUri, Instantiate, Connect, nullptr,
                                    Run,  Deactivate,  Cleanup, nullptr};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? &kDescriptor : nullptr;
}
