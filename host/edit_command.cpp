#include "host/edit_command.h"

#include <png.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/commands.h"
#include "host/core/host_collection.h"
#include "host/core/host_instance.h"
#include "host/core/parameter_setting.h"
#include "host/core/plugin_library.h"
#include "host/top_level_view_container.h"
#include "platform/ui/x11_display.h"
#include "platform/ui/x11_window.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kOSCPortOffset = "OSC Port Offset";
constexpr int kInitialWidth = 480;
constexpr int kInitialHeight = 120;
constexpr std::chrono::milliseconds kInputPoll{5};
// A loaded machine may take many seconds over an editor's first frame (GL start-up, shaders
// compiled by a software renderer); the limit is only there to tell an editor that never draws.
constexpr int32_t kScreenshotTimeoutMilliseconds = 60000;
// The signal one editor frame may show at most, in screenshots: the editor's frame interval.
constexpr double kSignalPerFrame = 1.0 / 30;

// SIGINT and SIGTERM held for the calling thread (and the threads it starts), taken by polling.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
  }
  ~StopSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits up to `timeout`; the signal's number, or 0.
  int Wait(std::chrono::milliseconds timeout) const {
    const timespec wait{0, static_cast<long>(std::chrono::nanoseconds(timeout).count())};
    const int signal = sigtimedwait(&signals_, nullptr, &wait);
    return signal > 0 ? signal : 0;
  }

 private:
  sigset_t signals_;
  sigset_t previous_;
};

// Renders blocks paced to the wall clock on a thread of its own until stopped; the inputs carry
// a sine of `sineHz` (amplitude 0.5, the same on every input), or silence for 0. It counts the
// samples rendered, renders no further than it is allowed, and holds still while a Pause lives:
// so a screenshot shows the instance at a known point of its signal, over an editor that kept up
// with it, however busy the machine is.
class LiveRenderer {
 public:
  LiveRenderer(HostInstance& instance, int32_t block, double sineHz, const LoopedInput& input,
               int64_t allowed)
      : instance_(instance),
        block_(block),
        input_(input),
        phaseStep_(sineHz / static_cast<double>(instance.SampleRate())),
        allowed_(allowed) {
    const ChannelLayout& layout = instance.Layout();
    channels_.assign(static_cast<size_t>(layout.Inputs() + layout.Outputs()),
                     std::vector<float>(static_cast<size_t>(block)));
    for (size_t c = 0; c < channels_.size(); ++c) {
      (static_cast<int32_t>(c) < layout.Inputs() ? ins_ : outs_).push_back(channels_[c].data());
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~LiveRenderer() {
    stop_.store(true);
    thread_.join();
  }
  LiveRenderer(const LiveRenderer&) = delete;
  LiveRenderer& operator=(const LiveRenderer&) = delete;

  // Samples rendered so far (per channel).
  int64_t Rendered() const { return rendered_.load(); }
  // No block starts once this many samples are rendered.
  void Allow(int64_t samples) { allowed_.store(samples); }
  // No block is rendered while one lives.
  std::unique_lock<std::mutex> Pause() { return std::unique_lock(rendering_); }

 private:
  void Run() {
    const auto blockTime = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(block_) / instance_.SampleRate()));
    Clock::time_point due = Clock::now();
    while (!stop_.load()) {
      if (rendered_.load() >= allowed_.load()) {
        std::this_thread::sleep_for(kAllowancePoll);
        continue;
      }
      {
        const std::lock_guard hold(rendering_);
        FillInputs();
        instance_.RenderBlock(ins_.data(), outs_.data(), block_, {});
        rendered_.fetch_add(block_);
      }
      due += blockTime;
      if (Clock::now() - due > 8 * blockTime) due = Clock::now();
      std::this_thread::sleep_until(due);
    }
  }

  void FillInputs() {
    if (ins_.empty()) return;
    if (!input_.Empty()) {
      input_.Fill(ins_.data(), ins_.size(), block_);
      input_.Advance(block_);
      return;
    }
    float* first = ins_[0];
    for (int32_t i = 0; i < block_; ++i) {
      first[i] = phaseStep_ == 0
                     ? 0.0f
                     : static_cast<float>(kSineAmplitude * std::sin(2 * std::numbers::pi * phase_));
      phase_ += phaseStep_;
      phase_ -= std::floor(phase_);
    }
    for (size_t c = 1; c < ins_.size(); ++c) std::copy_n(first, block_, ins_[c]);
  }

  static constexpr double kSineAmplitude = 0.5;
  static constexpr std::chrono::milliseconds kAllowancePoll{1};

  HostInstance& instance_;
  int32_t block_;
  LoopedInput input_;
  double phaseStep_;  // cycles per sample
  double phase_ = 0;
  std::vector<std::vector<float>> channels_;
  std::vector<float*> ins_;
  std::vector<float*> outs_;
  std::mutex rendering_;
  std::atomic<int64_t> rendered_{0};
  std::atomic<int64_t> allowed_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

const HostEffect& FindModule(const HostCollection& collection, const std::string& id) {
  for (const HostEffect& effect : collection.Effects()) {
    const size_t dot = effect.id.rfind('.');
    if (effect.id == id || effect.id.substr(dot == std::string::npos ? 0 : dot + 1) == id) {
      return effect;
    }
  }
  throw std::runtime_error("unknown module '" + id + "'");
}

void WritePng(const std::string& path, const hostapi::FrameImage& image) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot write '" + path + "'");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw std::runtime_error("cannot write '" + path + "'");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("cannot write '" + path + "'");
  }
  png_init_io(png, file.get());
  // What the screen shows: the window's alpha is not part of the picture.
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(image.width) * 3);
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* source = image.rgba.data() + static_cast<size_t>(y) * image.width * 4;
    for (int32_t x = 0; x < image.width; ++x) {
      std::copy_n(source + static_cast<size_t>(x) * 4, 3, row.begin() + x * 3);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

void PrintParameters(HostInstance& instance) {
  for (const HostParameter& parameter : instance.Parameters()) {
    std::printf("%s=%s\n", parameter.info.name.c_str(), SettingText(instance, parameter).c_str());
  }
  std::fflush(stdout);
}

}  // namespace

void RunEdit(const std::string& pluginPath, const EditOptions& o) {
  if (!(o.seconds >= 0 && o.seconds <= 31 * 86400.0)) {
    throw std::invalid_argument("--seconds must be from 0 (until closed) to 31 days");
  }
  CheckRate(o.rate);
  CheckBlock(o.block);
  if (!o.inPath.empty() && o.inputSineHz != 0) {
    throw std::invalid_argument("--in and --input-sine each feed the inputs: give one");
  }
  if (!(o.inputSineHz >= 0 && o.inputSineHz < o.rate / 2.0)) {
    throw std::invalid_argument("--input-sine must be from 0 (silence) to below half the rate (" +
                                std::to_string(o.rate / 2) + " Hz)");
  }
  if (!(o.screenshotInterval >= 0 && o.screenshotInterval <= 60)) {
    throw std::invalid_argument("--screenshot-interval must be from 0 to 60 seconds");
  }
  const StopSignals stopSignals;
  PluginLibrary library(pluginPath);
  HostCollection collection;
  library.Entry()(&collection);
  const HostEffect& effect = FindModule(collection, o.moduleID);
  if (effect.descriptor->createGUI == nullptr) {
    throw std::runtime_error("module " + o.moduleID + " has no editor");
  }
  LoopedInput input;
  if (!o.inPath.empty() && !effect.descriptor->components.empty()) {
    input = LoopedInput(o.inPath, o.rate,
                        {{o.moduleID, LayoutOf(effect.descriptor->components.front()).Inputs()}});
  }
  std::vector<std::byte> savedState;
  if (!o.loadStatePath.empty()) savedState = ReadStateFile(o.loadStatePath);
  HostInstance instance(effect, o.rate, o.block);
  if (!o.loadStatePath.empty()) RestoreState(instance, savedState, o.loadStatePath);
  for (const std::string& text : o.sets) ApplySetting(instance, ParseSetting(text), o.moduleID);
  if (o.oscOffset != 0) {
    const std::optional<HostParameter> parameter = instance.FindParameter(kOSCPortOffset);
    if (!parameter) {
      throw std::invalid_argument("module " + o.moduleID + " has no \"" + kOSCPortOffset + "\"");
    }
    if (o.oscOffset < parameter->info.minValue || o.oscOffset > parameter->info.maxValue) {
      throw std::invalid_argument("--osc-offset " + std::to_string(o.oscOffset) +
                                  " is outside the parameter's range");
    }
    instance.SetParameter(kOSCPortOffset, o.oscOffset);
  }

  std::unique_ptr<platform::ui::DisplayConnection> display =
      platform::ui::DisplayConnection::Open();
  if (!display) throw std::runtime_error("no X display (is DISPLAY set?)");
  std::unique_ptr<platform::ui::TopLevelWindow> window = platform::ui::TopLevelWindow::Create(
      *display, kInitialWidth, kInitialHeight, "Mirelock " + o.moduleID);
  if (!window) throw std::runtime_error("cannot create the editor's window");
  TopLevelViewContainer container(*display, *window);

  std::unique_ptr<hostapi::IEffectGUI> editor(effect.descriptor->createGUI());
  if (!editor) throw std::runtime_error("module " + o.moduleID + " has no editor");
  if (editor->Initialize(&instance.Instance()) != hostapi::kResultSuccess) {
    throw std::runtime_error("the editor does not take the instance");
  }
  int stopSignal = 0;
  {
    // For screenshots the signal runs at most a frame's time ahead of the editor's drawing, so
    // that what a picture shows of its history does not depend on how busy the machine is.
    const auto samples = [&](double seconds) {
      return static_cast<int64_t>(std::llround(seconds * instance.SampleRate()));
    };
    const int64_t perFrame = samples(kSignalPerFrame);
    LiveRenderer renderer(
        instance, o.block, o.inputSineHz, input,
        o.screenshotPaths.empty() ? std::numeric_limits<int64_t>::max() : perFrame);
    editor->SetViewContainer(&container);
    float width = 0;
    float height = 0;
    editor->GetViewSize(&width, &height);
    std::fprintf(stderr, "mirelock-host: editor of %s in window 0x%lx, %.0f x %.0f\n",
                 o.moduleID.c_str(), static_cast<unsigned long>(window->Id()), width, height);

    if (!o.screenshotPaths.empty()) {
      // The editor keeps drawing (and the instance running) until each frame is due: the first
      // once the instance has rendered `seconds` of its signal, each further one
      // `screenshotInterval` of signal after the one before. Rendering holds still while a
      // frame is taken, and each frame is told with the samples rendered before it.
      std::vector<hostapi::FrameImage> images(o.screenshotPaths.size());
      std::vector<int64_t> renderedAt(images.size());
      size_t taken = 0;
      bool captured = true;
      int64_t due = samples(o.seconds);
      uint64_t drawn = 0;
      while (taken < images.size() && captured && stopSignal == 0) {
        if (taken > 0) due = renderedAt[taken - 1] + samples(o.screenshotInterval);
        while (renderer.Rendered() < due && stopSignal == 0) {
          editor->TimerWakeup();
          if (const uint64_t now = editor->FramesDrawn(); now != drawn) {
            drawn = now;
            renderer.Allow(renderer.Rendered() + perFrame);
          }
          stopSignal = stopSignals.Wait(kInputPoll);
        }
        if (stopSignal != 0) break;
        const std::unique_lock paused = renderer.Pause();
        renderedAt[taken] = renderer.Rendered();
        captured = editor->CaptureFrame(&images[taken], kScreenshotTimeoutMilliseconds);
        if (captured) ++taken;
      }
      editor->SetViewContainer(nullptr);
      if (stopSignal == 0 && !captured) throw std::runtime_error("the editor drew no frame");
      for (size_t i = 0; i < taken; ++i) {
        WritePng(o.screenshotPaths[i], images[i]);
        std::fprintf(stderr, "mirelock-host: %s after %lld samples\n", o.screenshotPaths[i].c_str(),
                     static_cast<long long>(renderedAt[i]));
      }
    } else {
      const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(o.seconds));
      while (o.seconds == 0 || Clock::now() < end) {
        editor->TimerWakeup();
        if (window->CloseRequested()) break;
        stopSignal = stopSignals.Wait(kInputPoll);
        if (stopSignal != 0) break;
      }
      editor->SetViewContainer(nullptr);
    }
    editor.reset();
  }
  if (stopSignal != 0) {
    std::fprintf(stderr, "mirelock-host: stopped by %s\n",
                 stopSignal == SIGINT ? "SIGINT" : "SIGTERM");
  }
  PrintParameters(instance);
  // What the editor set that is no parameter (a target, a device, a calibration) is kept here.
  if (!o.saveStatePath.empty()) WriteStateFile(o.saveStatePath, instance.SaveState());
}

}  // namespace host
