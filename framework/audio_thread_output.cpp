#include "framework/audio_thread_output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "framework/lua/script_output.h"
#include "platform/files/standard_stream.h"
#include "platform/lasting.h"
#include "platform/threads/event.h"
#include "platform/threads/thread.h"

namespace QV {
namespace {

constexpr std::chrono::milliseconds kWriteInterval{10};
// What the writing thread gets at the process's exit to write out what is left.
constexpr std::chrono::milliseconds kExitBound{1000};

// A slot of the ring: its sequence says whose turn it is, so that a writer claims a slot with one
// compare-and-swap and the reader takes only slots whose text is complete.
struct Slot {
  std::atomic<uint64_t> sequence{0};
  OutputStream stream = OutputStream::kDebug;
  uint32_t length = 0;
  char text[kAudioOutputLineBytes];
};

// Copies `piece`, or what fits of it, to `at`; the bytes copied.
size_t Append(char* at, size_t room, std::string_view piece) {
  const size_t n = std::min(room, piece.size());
  if (n > 0) std::memcpy(at, piece.data(), n);  // an empty piece may have no data at all
  return n;
}

void WriteOut(OutputStream stream, const char* text, size_t length) {
  switch (stream) {
    case OutputStream::kDebug:
      DebugWrite(text);
      break;
    case OutputStream::kError:
      platform::WriteStandardStream(platform::StandardStream::kError, text, length);
      break;
    case OutputStream::kScript:
      WriteScriptOutput(text);
      break;
  }
}

// Lasts as long as the process (Lasting): the writing thread, let go at the exit when it is stuck
// in a write, goes on reading it.
class Output {
 public:
  Output() {
    for (size_t i = 0; i < slots_.size(); ++i) {
      slots_[i].sequence.store(i, std::memory_order_relaxed);
    }
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  bool Post(OutputStream stream, const OutputLine& line) {
    uint64_t position = head_.load(std::memory_order_relaxed);
    Slot* slot = nullptr;
    for (;;) {
      slot = &slots_[position % kAudioOutputLines];
      const uint64_t sequence = slot->sequence.load(std::memory_order_acquire);
      if (sequence == position) {
        if (head_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) break;
      } else if (sequence < position) {
        // The reader has not taken this slot's previous line yet: the ring is full.
        lost_.fetch_add(1, std::memory_order_relaxed);
        return false;
      } else {
        position = head_.load(std::memory_order_relaxed);
      }
    }
    char* at = slot->text;
    size_t room = kAudioOutputLineBytes;
    size_t n = Append(at, room, line.prefix);
    n += Append(at + n, room - n, line.what);
    const size_t end = std::min(line.end.size(), room - n);
    const LengthSaidCut cut = CutSayingLength(line.text, room - n - end, line.textLength);
    n += Append(at + n, cut.keep, line.text);
    n += Append(at + n, room - n - end, cut.Note());
    n += Append(at + n, end, line.end);
    slot->length = static_cast<uint32_t>(n);
    slot->stream = stream;
    slot->sequence.store(position + 1, std::memory_order_release);
    return true;
  }

  void Drain() {
    std::lock_guard lock(readMutex_);
    char text[kAudioOutputLineBytes + 1];
    for (;;) {
      Slot& slot = slots_[tail_ % kAudioOutputLines];
      if (slot.sequence.load(std::memory_order_acquire) != tail_ + 1) break;
      const OutputStream stream = slot.stream;
      const uint32_t length = slot.length;
      std::memcpy(text, slot.text, length);
      text[length] = '\0';
      // The slot is free for the writer one lap later, before the text is written: a write that
      // blocks holds one line, not the ring.
      slot.sequence.store(tail_ + kAudioOutputLines, std::memory_order_release);
      ++tail_;
      WriteOut(stream, text, length);
    }
    const uint64_t lost = lost_.load(std::memory_order_relaxed);
    if (lost != lostSaid_) {
      const int n = std::snprintf(
          text, sizeof text, "Mirelock: %llu lines of output lost: the output queue was full\n",
          static_cast<unsigned long long>(lost - lostSaid_));
      platform::WriteStandardStream(platform::StandardStream::kError, text, static_cast<size_t>(n));
      lostSaid_ = lost;
    }
  }

  uint64_t Lost() const { return lost_.load(std::memory_order_relaxed); }

  void Hold() {
    std::lock_guard lock(holdMutex_);
    ++holders_;
    if (closed_) return;
    if (!thread_.Running()) {
      try {
        thread_.Start([this] { WriterMain(); });
      } catch (const std::system_error& e) {
        // The lines stay in the ring until a flush or a later writer's thread.
        std::fprintf(stderr, "Mirelock: no thread for the scripts' output: %s\n", e.what());
      }
    }
    wake_.Set();
  }

  void Release() {
    std::lock_guard lock(holdMutex_);
    --holders_;
    // What the last one left is written out now rather than at the next writer's coming.
    wake_.Set();
  }

  // At the process's exit: the thread writes out what is left and ends, or is left behind when it
  // does not end within the bound (stuck in a write to a pipe nobody reads).
  void Close() {
    {
      // No thread starts after this, so thread_ is this function's alone below; the lock is not
      // held while waiting, since the thread takes it between two writes.
      std::lock_guard lock(holdMutex_);
      closed_ = true;
      if (!thread_.Running()) return;
    }
    thread_.RequestQuit();
    if (ended_.Wait(kExitBound)) {
      thread_.Stop();
    } else {
      thread_.LetGo(nullptr);
    }
  }

 private:
  void WriterMain() {
    for (;;) {
      Drain();
      if (thread_.QuitRequested()) break;
      bool held = false;
      {
        std::lock_guard lock(holdMutex_);
        held = holders_ > 0;
      }
      platform::WaitAny({&thread_.QuitEvent(), &wake_},
                        held ? kWriteInterval : platform::kWaitForever);
    }
    ended_.Set();
  }

  std::array<Slot, kAudioOutputLines> slots_;
  std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> lost_{0};

  std::mutex readMutex_;  // one reader at a time: the writing thread or a flush
  uint64_t tail_ = 0;
  uint64_t lostSaid_ = 0;

  std::mutex holdMutex_;
  int holders_ = 0;
  bool closed_ = false;
  platform::AutoResetEvent wake_;
  platform::AutoResetEvent ended_;
  platform::Thread thread_{"mrlk output"};
};

void CloseOutput(Output& output) {
  output.Close();
}

Output& TheOutput() {
  return platform::detail::Lasting<Output, &CloseOutput>();
}

}  // namespace

LengthSaidCut CutSayingLength(std::string_view text, size_t room, size_t wholeLength) {
  LengthSaidCut cut;
  wholeLength = std::max(wholeLength, text.size());
  if (wholeLength <= room) {
    cut.keep = text.size();
    return cut;
  }
  const int n = std::snprintf(cut.note.data(), cut.note.size(), "... (%zu bytes)", wholeLength);
  cut.noteLength = std::min(static_cast<size_t>(n), room);
  size_t keep = std::min(room - cut.noteLength, text.size());
  // Back to the start of the character the cut falls in (at most three continuation bytes).
  for (int i = 0; i < 3 && keep > 0 && keep < text.size() &&
                  (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80;
       ++i) {
    --keep;
  }
  cut.keep = keep;
  return cut;
}

bool PostOutputLine(OutputStream stream, const OutputLine& line) {
  return TheOutput().Post(stream, line);
}

namespace {

// A newline at the text's end stays at the line's end when the text is cut.
OutputLine LineOf(std::string_view prefix, std::string_view text) {
  std::string_view end;
  if (text.ends_with('\n')) {
    text.remove_suffix(1);
    end = "\n";
  }
  return {.prefix = prefix, .what = {}, .text = text, .end = end, .textLength = 0};
}

}  // namespace

bool PostAudioThreadOutput(OutputStream stream, const char* text, size_t length) {
  return PostOutputLine(stream, LineOf({}, {text, length}));
}

void PostOutputVprintf(OutputStream stream, std::string_view prefix, const char* format,
                       va_list args) {
  char text[kAudioOutputLineBytes + 1];
  const int length = std::vsnprintf(text, sizeof text, format, args);
  if (length < 0) return;
  const size_t whole = static_cast<size_t>(length);
  if (whole < sizeof text) {
    PostOutputLine(stream, LineOf(prefix, {text, whole}));
    return;
  }
  // Cut by the buffer: the format's own newline still ends the line.
  OutputLine line{.prefix = prefix,
                  .what = {},
                  .text = {text, sizeof text - 1},
                  .end = {},
                  .textLength = whole};
  if (std::string_view(format).ends_with('\n')) {
    line.end = "\n";
    --line.textLength;
  }
  PostOutputLine(stream, line);
}

void PostAudioThreadPrintf(OutputStream stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  PostOutputVprintf(stream, {}, format, args);
  va_end(args);
}

void FlushAudioThreadOutput() {
  TheOutput().Drain();
}

uint64_t LostAudioThreadLines() {
  return TheOutput().Lost();
}

AudioThreadOutputWriter::AudioThreadOutputWriter() {
  TheOutput().Hold();
}

AudioThreadOutputWriter::~AudioThreadOutputWriter() {
  TheOutput().Release();
}

}  // namespace QV
