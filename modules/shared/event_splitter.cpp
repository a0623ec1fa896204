/*
 * Peek reads one queue item ahead and holds it, and Take returns that held item and releases it.
 */
#include "modules/shared/event_splitter.h"

namespace modules {

const QV::MessageQueueItem* EventSplitter::Peek() {
  if (ahead_ == nullptr) ahead_ = queue_.Read();
  return ahead_;
}

const QV::MessageQueueItem* EventSplitter::Take() {
  const QV::MessageQueueItem* item = Peek();
  // Without this reset, the next Peek would return the same item again.
  ahead_ = nullptr;
  return item;
}

}  // namespace modules
