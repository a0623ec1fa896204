/*
 * Limits GL drawing to a display's window bounds while a DisplayClip lives. The bounds are scaled
 * from design size to render size before the scissor is set, and the previous scissor and enable
 * state come back on destruction.
 */
#include "gui/displays/display.h"

#include <algorithm>
#include <cmath>

#include "gui/core/gl.h"
#include "gui/core/manager.h"

namespace QV {

DisplayClip::DisplayClip(Display& display) {
  Box box;
  display.GetWindowBounds(box);
  const Manager& manager = display.GetManager();
  // The divisor is raised to 1 so that a zero design size cannot divide by zero.
  const float sx = static_cast<float>(manager.RenderWidth()) /
                   static_cast<float>(std::max(manager.DesignWidth(), 1));
  const float sy = static_cast<float>(manager.RenderHeight()) /
                   static_cast<float>(std::max(manager.DesignHeight(), 1));
  // The pixels whose centres lie in the box, as its fill covers them.
  const auto pixel = [](float at) { return static_cast<GLint>(std::ceil(at - 0.5f)); };
  const GLint x0 = pixel(box.minX * sx);
  const GLint y0 = pixel(box.minY * sy);
  const GLint x1 = pixel(box.maxX * sx);
  const GLint y1 = pixel(box.maxY * sy);
  glPushAttrib(GL_SCISSOR_BIT | GL_ENABLE_BIT);
  glEnable(GL_SCISSOR_TEST);
  // An inverted box gets zero width or height and clips everything.
  glScissor(x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0));
}

DisplayClip::~DisplayClip() {
  glPopAttrib();
}

}  // namespace QV
