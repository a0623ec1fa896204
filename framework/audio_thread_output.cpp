#include "framework/audio_thread_output.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/threads/thread.h"

namespace QV {
namespace {

constexpr std::chrono::milliseconds kWriteInterval{10};

// A bounded ring of many writers and one reader at a time: each slot's sequence says whose turn
// it is, so that a writer claims a slot with one compare-and-swap and the reader takes only
// slots whose text is complete.
struct Slot {
  std::atomic<uint64_t> sequence{0};
  OutputStream stream = OutputStream::kDebug;
  uint32_t length = 0;
  char text[kAudioOutputLineBytes];
};

struct Ring {
  Ring() {
    for (size_t i = 0; i < slots.size(); ++i) slots[i].sequence.store(i, std::memory_order_relaxed);
  }

  std::array<Slot, kAudioOutputLines> slots;
  std::atomic<uint64_t> head{0};
  std::atomic<uint64_t> lost{0};

  std::mutex readMutex;  // one reader at a time: the writing thread or a flush
  uint64_t tail = 0;
  uint64_t lostSaid = 0;

  std::mutex writerMutex;
  int writers = 0;
  std::unique_ptr<platform::Thread> thread;
};

Ring& TheRing() {
  static Ring ring;
  return ring;
}

void WriteOut(OutputStream stream, const char* text, size_t length) {
  if (stream == OutputStream::kDebug) {
    DebugPrintf("%.*s", static_cast<int>(length), text);
  } else {
    std::fwrite(text, 1, length, stderr);
  }
}

void WriterMain(platform::Thread& thread) {
  while (!thread.QuitRequested()) {
    thread.QuitEvent().Wait(kWriteInterval);
    FlushAudioThreadOutput();
  }
}

}  // namespace

bool PostAudioThreadOutput(OutputStream stream, const char* text, size_t length) {
  Ring& ring = TheRing();
  uint64_t position = ring.head.load(std::memory_order_relaxed);
  Slot* slot = nullptr;
  for (;;) {
    slot = &ring.slots[position % kAudioOutputLines];
    const uint64_t sequence = slot->sequence.load(std::memory_order_acquire);
    if (sequence == position) {
      if (ring.head.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) break;
    } else if (sequence < position) {
      // The reader has not taken this slot's previous line yet: the ring is full.
      ring.lost.fetch_add(1, std::memory_order_relaxed);
      return false;
    } else {
      position = ring.head.load(std::memory_order_relaxed);
    }
  }
  const size_t n = length < kAudioOutputLineBytes - 1 ? length : kAudioOutputLineBytes - 1;
  std::memcpy(slot->text, text, n);
  slot->length = static_cast<uint32_t>(n);
  slot->stream = stream;
  slot->sequence.store(position + 1, std::memory_order_release);
  return true;
}

void PostAudioThreadPrintf(OutputStream stream, const char* format, ...) {
  char text[kAudioOutputLineBytes];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) return;
  PostAudioThreadOutput(stream, text, std::strlen(text));
}

void FlushAudioThreadOutput() {
  Ring& ring = TheRing();
  std::lock_guard lock(ring.readMutex);
  char text[kAudioOutputLineBytes];
  for (;;) {
    Slot& slot = ring.slots[ring.tail % kAudioOutputLines];
    if (slot.sequence.load(std::memory_order_acquire) != ring.tail + 1) break;
    const OutputStream stream = slot.stream;
    const uint32_t length = slot.length;
    std::memcpy(text, slot.text, length);
    // The slot is free for the writer one lap later.
    slot.sequence.store(ring.tail + kAudioOutputLines, std::memory_order_release);
    ++ring.tail;
    WriteOut(stream, text, length);
  }
  const uint64_t lost = ring.lost.load(std::memory_order_relaxed);
  if (lost != ring.lostSaid) {
    std::fprintf(stderr,
                 "Mirelock: %llu lines from the audio thread lost: the output ring was full\n",
                 static_cast<unsigned long long>(lost - ring.lostSaid));
    ring.lostSaid = lost;
  }
}

uint64_t LostAudioThreadLines() {
  return TheRing().lost.load(std::memory_order_relaxed);
}

AudioThreadOutputWriter::AudioThreadOutputWriter() {
  Ring& ring = TheRing();
  std::lock_guard lock(ring.writerMutex);
  if (ring.writers++ > 0) return;
  auto thread = std::make_unique<platform::Thread>("mrlk output");
  try {
    platform::Thread* self = thread.get();
    thread->Start([self] { WriterMain(*self); });
    ring.thread = std::move(thread);
  } catch (const std::system_error& e) {
    // The lines stay in the ring until the last writer goes and writes them out.
    std::fprintf(stderr, "Mirelock: no thread for the audio thread's output: %s\n", e.what());
  }
}

AudioThreadOutputWriter::~AudioThreadOutputWriter() {
  Ring& ring = TheRing();
  {
    std::lock_guard lock(ring.writerMutex);
    if (--ring.writers == 0 && ring.thread) {
      ring.thread->Stop();
      ring.thread.reset();
    }
  }
  FlushAudioThreadOutput();
}

}  // namespace QV
