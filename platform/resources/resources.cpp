#include "platform/resources/resources.h"

#include <algorithm>

namespace platform {

const Resource* FindResource(std::span<const Resource> table, uint32_t type, uint32_t id) {
  // A few dozen entries: a scan is as fast as anything cleverer.
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const Resource& r) { return r.type == type && r.id == id; });
  return it == table.end() ? nullptr : &*it;
}

const Resource* FindResource(uint32_t type, uint32_t id) {
  return FindResource(ProductResources(), type, id);
}

}  // namespace platform
