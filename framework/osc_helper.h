// The OSC server of one instance. It listens for OSC over UDP on "OSC Base Port" plus the
// instance's "OSC Port Offset" (offset 0: off), on every interface, and runs two threads:
// - the task thread owns the socket and handles every datagram: "/qvrl/" addresses, paths the
//   MIDI scripts registered, the command set, and touch frames;
// - the notify thread tells the update listeners of parameter changes.
// A failing datagram costs one line on standard output and nothing else; only a socket that
// can't be bound (or fails) ends listening, until the port is set again.
#pragma once

#include <oscpack/osc/OscPacketListener.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/lua_midi_helper.h"
#include "framework/osc/message_history.h"
#include "framework/osc/parameter_change_queue.h"
#include "framework/osc/reply_sockets.h"
#include "framework/osc/update_listeners.h"
#include "framework/parameters.h"
#include "platform/threads/event.h"
#include "platform/threads/thread.h"

class QvrlMirelockBase;
namespace osc {
class OutboundPacketStream;
}

namespace QV {

class OSCTransport;
class WakeSignal;

// Datagrams are received into a buffer of this size, the largest a UDP datagram can be.
inline constexpr size_t kOSCReceiveBufferSize = 65536;

class OSCHelper : public osc::OscPacketListener, public LuaOSCBindings {
 public:
  OSCHelper(QvrlMirelockBase* owner, LuaMIDIHelper* lua);
  ~OSCHelper() override;
  OSCHelper(const OSCHelper&) = delete;
  OSCHelper& operator=(const OSCHelper&) = delete;

  // Called by every reset: reads the module's name and parameter table, clears the listener
  // flags and starts both threads idle (a later call only warns).
  void Prepare();
  // 0 stops listening; any other port (re)starts it there. Never blocks; any thread, the task
  // thread included.
  void SetPort(uint32_t port);
  uint32_t Port() const { return port_.load(std::memory_order_relaxed); }
  // A parameter change (module index, plain value) for the update listeners; any thread. An
  // audio thread passes wait = false: a change that would wait for another writer is dropped.
  void QueueUpdate(int32_t parameter, float value, bool wait = true);
  // Stops both threads; the server does nothing afterwards.
  void Stop();

  // The port the task thread has bound now; 0 while idle.
  uint32_t ListeningPort() const { return listeningPort_.load(std::memory_order_acquire); }
  // For tests: wherever the server would listen on Port(), it listens on a port the system
  // picks (ListeningPort() tells which), so that tests side by side never meet on a port. A
  // server already listening moves over.
  void ListenOnAnyFreePort(bool on);
  // Handles one datagram as the task thread does: every failure is reported as a line and none
  // escapes. Tests and the fuzzer call it directly, while the server is not listening.
  void HandlePacket(const char* data, size_t size, const IpEndpointName& sender);
  // The texts of the last five messages, newest first.
  std::array<std::string, MessageHistory::kSize> History() const { return history_->Read(); }
  int32_t HistoryNewestIndex() const { return history_->NewestIndex(); }
  // The history itself, for a reader that may outlast the server (an editor's drawing thread).
  std::shared_ptr<const MessageHistory> SharedHistory() const { return history_; }
  size_t UpdateListenerCount() const { return listeners_.Count(); }

  // Replies and notifications go through the UDP transport unless tests put in another one
  // (before the server gets packets; it must outlive the server).
  void SetTransport(OSCTransport* transport);
  // Where the server's report lines go (standard output by default); any thread.
  using ReportSink = std::function<void(const std::string& line)>;
  void SetReportSink(ReportSink sink);

  // ---- registered paths (written by the MIDI scripts) ----
  struct ParameterBinding {
    int32_t parameter;  // module index
    float offset;       // a received v sets v * scale + offset
    float scale;
  };
  // False, registering nothing, when the path's earlier registrations have another size.
  bool AddParameterPath(const std::string& path, std::vector<ParameterBinding> bindings);
  // `reference`: the function's reference in the Lua registry.
  void AddFunctionPath(const std::string& path, int reference);

  // ---- the Lua globals "registerOSCPathForParameter[Normalized]",
  // "registerOSCPathForFunction" and "sendOSC" (Lua lock held) ----
  int RegisterOSCPathForParameter(lua_State* L, bool normalized) override;
  int RegisterOSCPathForFunction(lua_State* L) override;
  int SendOSCFromLua(lua_State* L) override;

 protected:
  // oscpack's, with each message checked and recorded in the history before oscpack reads it.
  void ProcessPacket(const char* data, int size, const IpEndpointName& sender) override;
  void ProcessBundle(const osc::ReceivedBundle& bundle, const IpEndpointName& sender) override;
  // The dispatcher, for a message already recorded.
  void ProcessMessage(const osc::ReceivedMessage& message, const IpEndpointName& sender) override;
  // A message that nothing else took.
  virtual void HandleUnknownMessage(const char* address, const osc::ReceivedMessage& message,
                                    const IpEndpointName& sender);
  // Asked by "/getAll", "/getInfo" and "/isParameterUsed".
  virtual bool IsParameterUsed(int32_t index);

 private:
  using Command = void (OSCHelper::*)(const osc::ReceivedMessage&);
  struct CommandEntry {
    const char* address;
    Command run;
  };
  static const CommandEntry kCommands[];

  void TaskMain();
  void NotifyMain();
  void Report(const std::string& line);

  // The `size` bytes of one checked message.
  void RecordMessage(const char* message, size_t size);
  void HandleT3DFrame(const osc::ReceivedBundle& bundle);
  void HandleAddressedMessage(const osc::ReceivedMessage& message);
  bool ApplyParameterPath(const osc::ReceivedMessage& message);
  bool CallFunctionPaths(const osc::ReceivedMessage& message);
  // A global function that the scripts defined, under the Lua lock and its time budget; false
  // when there is none or the call failed (its error reported with the message's address).
  bool CallScriptFunction(const char* address, const char* name,
                          const std::vector<LuaValue>& arguments, int resultCount,
                          std::vector<LuaValue>* results);
  void ReportScriptError(const char* address, const std::string& error);

  bool InRange(int32_t index) const {
    return index >= 0 && static_cast<uint32_t>(index) < parameterCount_;
  }
  // Sends one reply (a bundle around one message) to a URL.
  void Reply(const char* url, const char* path,
             const std::function<void(osc::OutboundPacketStream&)>& arguments);
  void SendNotification(const UpdateListener& listener, int32_t index, float value);

  void Ping(const osc::ReceivedMessage& message);
  void Set(const osc::ReceivedMessage& message);
  void Get(const osc::ReceivedMessage& message);
  void GetAll(const osc::ReceivedMessage& message);
  void GetAllRegistered(const osc::ReceivedMessage& message);
  void GetNumParameters(const osc::ReceivedMessage& message);
  void IsParameterUsedCommand(const osc::ReceivedMessage& message);
  void GetInfo(const osc::ReceivedMessage& message);
  void RegisterUpdate(const osc::ReceivedMessage& message);
  void UnregisterUpdate(const osc::ReceivedMessage& message);
  void Exec(const osc::ReceivedMessage& message);
  void Call(const osc::ReceivedMessage& message);
  void StartNote(const osc::ReceivedMessage& message);
  void StopNote(const osc::ReceivedMessage& message);
  void InjectNote(const osc::ReceivedMessage& message, uint8_t status);

  QvrlMirelockBase* owner_;
  LuaMIDIHelper* lua_;
  std::string moduleName_;
  uint32_t parameterCount_ = 0;
  const ParameterDescription* parameterTable_ = nullptr;

  std::atomic<OSCTransport*> transport_;
  std::mutex reportMutex_;
  ReportSink reportSink_;

  platform::Thread taskThread_{"OSC task"};
  platform::Thread notifyThread_{"OSC notify"};
  platform::AutoResetEvent listen_;
  platform::AutoResetEvent notifyWake_;
  std::unique_ptr<WakeSignal> wake_;  // breaks the task thread's receive wait
  bool prepared_ = false;
  bool threadsCreated_ = false;
  bool stopped_ = false;
  std::atomic<uint32_t> port_{0};
  std::atomic<uint32_t> listeningPort_{0};
  std::atomic<bool> anyFreePort_{false};
  int32_t bundleDepth_ = 0;  // task thread only

  // Each thread's sockets to the clients it sent to last, closed when the thread ends.
  ReplySockets replySockets_;   // task thread: replies
  ReplySockets notifySockets_;  // notify thread: notifications

  UpdateListeners listeners_;
  ParameterChangeQueue changes_;
  const std::shared_ptr<MessageHistory> history_ = std::make_shared<MessageHistory>();

  std::mutex pathMutex_;  // the two registration maps
  std::multimap<std::string, std::vector<ParameterBinding>> parameterPaths_;
  std::multimap<std::string, int> functionPaths_;
};

}  // namespace QV
