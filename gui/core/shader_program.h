// A vertex and fragment shader linked into one program, for the renderers and the background
// layer. Render thread, GL context current.
#pragma once

#include <cstdint>

namespace QV {

class ShaderProgram {
 public:
  // False (and nothing kept) when the GL lacks shader objects (and multitexture, when asked) or
  // a shader does not compile or link.
  bool Build(const char* vertex_source, const char* fragment_source,
             bool needs_multitexture = false);
  // Detaches and deletes both shaders and the program.
  void Destroy();
  int32_t UniformLocation(const char* name) const;
  void Use() const;
  static void UseNone();

  uint32_t Program() const { return program_; }
  explicit operator bool() const { return program_ != 0; }

 private:
  uint32_t vertex_ = 0;
  uint32_t fragment_ = 0;
  uint32_t program_ = 0;
};

}  // namespace QV
