// The OSC server of one instance: listens on "OSC Base Port" plus the instance's offset, and
// tells update listeners of parameter changes.
#pragma once

#include <atomic>
#include <cstdint>

class QvrlMirelockBase;

namespace QV {

class LuaMIDIHelper;

class OSCHelper {
 public:
  OSCHelper(QvrlMirelockBase* owner, LuaMIDIHelper* lua);
  ~OSCHelper();
  OSCHelper(const OSCHelper&) = delete;
  OSCHelper& operator=(const OSCHelper&) = delete;

  // Creates the task and notify threads, idle until a port is set.
  void Prepare();
  // 0 stops listening; any other port (re)starts it there.
  void SetPort(uint32_t port);
  uint32_t Port() const { return port_.load(std::memory_order_relaxed); }
  // A parameter change for the update listeners.
  void QueueUpdate(int32_t parameter, float value);
  // Stops both threads; the server does nothing afterwards.
  void Stop();

 private:
  QvrlMirelockBase* owner_;
  LuaMIDIHelper* lua_;
  std::atomic<uint32_t> port_{0};
};

}  // namespace QV
