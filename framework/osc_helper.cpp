#include "framework/osc_helper.h"

namespace QV {

OSCHelper::OSCHelper(QvrlMirelockBase* owner, LuaMIDIHelper* lua) : owner_(owner), lua_(lua) {}

OSCHelper::~OSCHelper() {
  Stop();
}

void OSCHelper::Prepare() {}

void OSCHelper::SetPort(uint32_t port) {
  port_.store(port, std::memory_order_relaxed);
}

void OSCHelper::QueueUpdate(int32_t, float) {}

void OSCHelper::Stop() {}

}  // namespace QV
