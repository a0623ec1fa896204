// Files embedded into the plug-in at build time (Lua scripts, the button atlas), found by type
// and id. The product's table is generated from resources/resources.txt; tables of other
// manifests (tests) are made with mirelock_embed_resources and looked up the same way.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

inline constexpr uint32_t kResourceTypeLua = 256;
inline constexpr uint32_t kResourceTypePng = 257;

struct Resource {
  uint32_t type;
  uint32_t id;
  std::string_view name;  // the file name as listed in the manifest
  std::span<const unsigned char> bytes;

  // The bytes as text, for Lua chunks.
  std::string_view text() const {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
};

// The table embedded into the product.
std::span<const Resource> ProductResources();

// The entry of the given type and id, or null when the table has none.
const Resource* FindResource(std::span<const Resource> table, uint32_t type, uint32_t id);
// Looks in the product's table.
const Resource* FindResource(uint32_t type, uint32_t id);

}  // namespace platform
