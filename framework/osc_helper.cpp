/*
 * Implements the server's lifecycle and its two threads. Prepare reads the module's properties,
 * resets the listener flags and starts the threads. SetPort publishes the port, then raises the
 * wake signal and the listen event. Stop requests quit and sets the wake before stopping both
 * threads. The task thread binds a UdpReceiver and passes each datagram through HandlePacket,
 * ProcessPacket and ProcessBundle to ProcessMessage, recording each checked message in the
 * history. The notify thread drains the change queue that QueueUpdate fills and sends each change
 * to that index's listeners.
 */
#include "framework/osc_helper.h"

#include <oscpack/osc/OscOutboundPacketStream.h>

#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "framework/module_base.h"
#include "framework/osc/message_check.h"
#include "framework/osc/osc_transport.h"
#include "framework/osc/touch_table.h"
#include "framework/osc/udp_receiver.h"

namespace QV {

namespace {

// Deeper bundles are malformed: the walk recurses once per level.
constexpr int32_t kMaxBundleDepth = 16;

// Exception texts of the socket layer end in a newline; the report line adds its own.
std::string Trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

OSCHelper::OSCHelper(QvrlMirelockBase* owner, LuaMIDIHelper* lua)
    : owner_(owner), lua_(lua), transport_(&UdpTransport()) {
  // Before the scripting state is made, so that the start-up scripts can register paths.
  if (lua_ != nullptr) lua_->AttachOSC(this);
}

OSCHelper::~OSCHelper() {
  // Stop runs first, ending both threads before the scripting helper loses its binding.
  Stop();
  if (lua_ != nullptr) lua_->AttachOSC(nullptr);
}

void OSCHelper::Prepare() {
  // Read once, before the threads that use them exist; an instance keeps its name and table.
  if (!prepared_) {
    prepared_ = true;
    const char* name = nullptr;
    // A nonzero result or a null name leaves moduleName_ empty.
    if (owner_->QueryProperty(kPropertyModuleName, 0, &name, sizeof name) == 0 && name != nullptr) {
      moduleName_ = name;
    }
    // A failed query leaves the count at 0 and the table null, so InRange accepts no index.
    owner_->QueryProperty(kPropertyParameterCount, 0, &parameterCount_, sizeof parameterCount_);
    owner_->QueryProperty(kPropertyParameterTable, 0, &parameterTable_, sizeof parameterTable_);
  }
  // Runs on every call, even one that then only warns, so each reset disarms all listeners.
  listeners_.ResetFlags(parameterCount_);

  if (threadsCreated_) {
    Report("Warning: Attempt to recreate OSC task\n");
    return;
  }
  // After Stop no threads are ever made.
  if (stopped_) return;
  // Set before either start is tried, so a start that fails is not retried; later calls only warn.
  threadsCreated_ = true;
  try {
    // Made before the task thread exists, which dereferences it unchecked; a failure here returns
    // before the notify thread is started as well.
    wake_ = std::make_unique<WakeSignal>();
    taskThread_.Start([this] {
      TaskMain();
      // The reply sockets are closed on the task thread itself, after its loop has ended.
      replySockets_.Close();
    });
  } catch (const std::system_error& e) {
    Report("failed to create OSC thread: " + std::to_string(e.code().value()) + "\n");
    return;
  }
  try {
    notifyThread_.Start([this] {
      NotifyMain();
      notifySockets_.Close();
    });
  } catch (const std::system_error& e) {
    Report("failed to create OSC notify thread: " + std::to_string(e.code().value()) + "\n");
  }
}

void OSCHelper::SetPort(uint32_t port) {
  // The port is written before the signals; the task thread reads it after taking them.
  port_.store(port, std::memory_order_release);
  // Breaks a receive in progress so the task thread re-reads the port; port 0 needs no listen
  // event: Receive returns none, the loop reads 0 and goes back to waiting.
  if (wake_) wake_->Set();
  // Wakes a task thread that is idle in its wait.
  if (port != 0) listen_.Set();
}

void OSCHelper::ListenOnAnyFreePort(bool on) {
  anyFreePort_.store(on, std::memory_order_release);
  // Setting the same port again breaks the current receive, so the socket is rebound under the new
  // choice.
  if (const uint32_t port = Port(); port != 0) SetPort(port);
}

void OSCHelper::Stop() {
  // A second call, from the destructor after an explicit Stop, does nothing.
  if (stopped_) return;
  stopped_ = true;
  // Quit is requested before the wake is set, so a task thread woken from Receive sees the quit at
  // its next check.
  taskThread_.RequestQuit();
  if (wake_) wake_->Set();
  notifyThread_.RequestQuit();
  taskThread_.Stop();
  notifyThread_.Stop();
}

void OSCHelper::QueueUpdate(int32_t parameter, float value, bool wait) {
  // Only parameters with listeners are queued.
  if (!listeners_.HasListener(parameter)) return;
  const bool queued = wait ? changes_.Write(parameter, value) : changes_.TryWrite(parameter, value);
  // The auto-reset event may be set once for many queued changes; the notify thread drains the
  // whole queue each time.
  if (queued) notifyWake_.Set();
}

void OSCHelper::SetTransport(OSCTransport* transport) {
  // Null restores the UDP transport rather than leaving no transport.
  transport_.store(transport != nullptr ? transport : &UdpTransport());
}

void OSCHelper::SetReportSink(ReportSink sink) {
  std::lock_guard lock(reportMutex_);
  reportSink_ = std::move(sink);
}

void OSCHelper::Report(const std::string& line) {
  // The lock is held while the sink runs, so lines from the two threads never interleave.
  std::lock_guard lock(reportMutex_);
  if (reportSink_) {
    reportSink_(line);
    return;
  }
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// ---- the task thread ----

void OSCHelper::TaskMain() {
  std::vector<char> buffer(kOSCReceiveBufferSize);
  bool relisten = false;  // the receive wait was broken: look at the port again
  for (;;) {
    if (!relisten) {
      const auto signalled =
          platform::WaitAny({&taskThread_.QuitEvent(), &listen_}, platform::kWaitForever);
      // Index 0 is the quit event; an empty result also ends the thread.
      if (!signalled || *signalled == 0 || taskThread_.QuitRequested()) return;
    }
    relisten = false;
    // Cleared before the port is read: a change after this point sets it again.
    wake_->Clear();
    if (taskThread_.QuitRequested()) return;
    const uint32_t port = port_.load(std::memory_order_acquire);
    // Port 0 means idle: with relisten false, the loop goes back to waiting for the listen event.
    if (port == 0) continue;
    if (port > 65535) {
      Report("OSC port " + std::to_string(port) + " is out of range (1 to 65535): not listening\n");
      continue;
    }
    try {
      // With anyFreePort_ the system picks the port, and ListeningPort reports which.
      UdpReceiver socket(anyFreePort_.load(std::memory_order_acquire) ? 0 : static_cast<int>(port),
                         *wake_);
      listeningPort_.store(static_cast<uint32_t>(socket.Port()), std::memory_order_release);
      IpEndpointName sender;
      while (const std::optional<size_t> size =
                 socket.Receive(buffer.data(), buffer.size(), &sender)) {
        HandlePacket(buffer.data(), *size, sender);
      }
      // The wait was broken by the wake signal, so the next pass skips waiting and reads the port
      // at once.
      relisten = true;
    } catch (const std::runtime_error& e) {
      // The socket could not be bound or failed: idle until the port is set again.
      Report("std::runtime_error in TaskMain(): " + Trimmed(e.what()) + "\n");
    }
    // Cleared both after a wake and after a socket failure.
    listeningPort_.store(0, std::memory_order_release);
    if (taskThread_.QuitRequested()) return;
  }
}

void OSCHelper::HandlePacket(const char* data, size_t size, const IpEndpointName& sender) {
  // Reset per datagram because an exception thrown inside a bundle skips ProcessBundle's
  // decrement.
  bundleDepth_ = 0;
  try {
    // oscpack takes an int size, so a larger size is treated as malformed.
    if (size > static_cast<size_t>(INT32_MAX)) throw osc::MalformedPacketException();
    ProcessPacket(data, static_cast<int>(size), sender);
  } catch (const osc::Exception& e) {
    Report("osc::Exception in TaskMain(): " + Trimmed(e.what()) + "\n");
  } catch (const std::runtime_error& e) {
    Report("std::runtime_error in TaskMain(): " + Trimmed(e.what()) + "\n");
  } catch (const std::exception& e) {
    Report("std::exception in TaskMain(): " + Trimmed(e.what()) + "\n");
  }
}

void OSCHelper::ProcessPacket(const char* data, int size, const IpEndpointName& sender) {
  const osc::ReceivedPacket packet(data, size);
  if (packet.IsBundle()) {
    ProcessBundle(CheckedBundle(packet), sender);
    return;
  }
  // Checked, then recorded, then dispatched: a message that fails the check is neither recorded
  // nor run.
  CheckOSCMessage(data, static_cast<size_t>(packet.Size()));
  RecordMessage(data, static_cast<size_t>(packet.Size()));
  ProcessMessage(osc::ReceivedMessage(packet), sender);
}

void OSCHelper::ProcessBundle(const osc::ReceivedBundle& bundle, const IpEndpointName& sender) {
  // A touch frame is taken whole, before the depth check and without walking its elements.
  if (IsT3DFrame(bundle)) {
    HandleT3DFrame(bundle);
    return;
  }
  // Example: the top bundle checks depth 0 and the sixteenth nested level checks 15, so sixteen
  // levels pass and the seventeenth throws.
  if (bundleDepth_ >= kMaxBundleDepth) {
    throw osc::MalformedBundleException("bundles nested too deeply");
  }
  ++bundleDepth_;
  for (auto element = bundle.ElementsBegin(); element != bundle.ElementsEnd(); ++element) {
    if (element->IsBundle()) {
      ProcessBundle(CheckedBundle(*element), sender);
    } else {
      const osc::ReceivedMessage message = CheckedMessage(*element);
      RecordMessage(element->Contents(), static_cast<size_t>(element->Size()));
      ProcessMessage(message, sender);
    }
  }
  --bundleDepth_;
}

void OSCHelper::HandleT3DFrame(const osc::ReceivedBundle& bundle) {
  try {
    // Each message of the frame is recorded through the callback; a parse error is reported here
    // and ends only this frame.
    WriteT3DFrame(bundle, SoundplaneTouchTable(),
                  [this](const osc::ReceivedMessage&, std::string_view bytes) {
                    RecordMessage(bytes.data(), bytes.size());
                  });
  } catch (const osc::Exception& e) {
    Report(std::string("error while parsing message: ") + Trimmed(e.what()) + "\n");
  }
}

// ---- the notify thread ----

void OSCHelper::NotifyMain() {
  // Reused for every change, so its storage is kept between sends.
  std::vector<UpdateListener> targets;
  for (;;) {
    // The result is ignored; the quit flag is checked directly.
    platform::WaitAny({&notifyThread_.QuitEvent(), &notifyWake_}, platform::kWaitForever);
    if (notifyThread_.QuitRequested()) return;
    while (const std::optional<ParameterChange> change = changes_.Read()) {
      listeners_.ListenersOf(change->parameter, targets);
      for (const UpdateListener& listener : targets) {
        SendNotification(listener, change->parameter, change->value);
      }
      // Checked between changes so a long queue does not hold up Stop.
      if (notifyThread_.QuitRequested()) return;
    }
  }
}

void OSCHelper::SendNotification(const UpdateListener& listener, int32_t index, float value) {
  // A notification that can't be built or sent is dropped without a word.
  if (!IsReachable(listener.endpoint)) return;
  try {
    // The transport is loaded per send, so one put in by SetTransport is used from the next
    // notification on.
    transport_.load()->SendReusing(notifySockets_, listener.endpoint,
                                   {ParameterValueDatagram(listener.path.c_str(), index, value)});
  } catch (const osc::Exception&) {
  } catch (const std::runtime_error&) {
  }
}

}  // namespace QV
