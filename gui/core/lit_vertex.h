// The vertex of the textured, lit renderers (spin knobs and slider thumbs).
#pragma once

namespace QV {

// u, v, normal, position: GL's T2F_N3F_V3F layout.
struct LitVertex {
  float u;
  float v;
  float nx;
  float ny;
  float nz;
  float x;
  float y;
  float z;
};
static_assert(sizeof(LitVertex) == 32);

}  // namespace QV
