/*
 * Wraps an ARB shader-object program. Build compiles both sources, links them and keeps the three
 * handles only when the link succeeds. Destroy frees whichever handles are non-zero and zeroes
 * them, so it may run before any Build or more than once. Use and UseNone switch the current
 * program, and UniformLocation answers -1 when no program exists.
 */
#include "gui/core/shader_program.h"

#include "gui/core/gl.h"

namespace QV {

bool ShaderProgram::Build(const char* vertex_source, const char* fragment_source,
                          bool needs_multitexture) {
  // Rebuilding first frees the previous program so its handles are not leaked.
  Destroy();
  if (!GLEW_ARB_shader_objects || !GLEW_ARB_vertex_shader || !GLEW_ARB_fragment_shader) {
    return false;
  }
  if (needs_multitexture && !GLEW_ARB_multitexture) return false;
  vertex_ = glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
  fragment_ = glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
  glShaderSourceARB(vertex_, 1, &vertex_source, nullptr);
  glShaderSourceARB(fragment_, 1, &fragment_source, nullptr);
  // Compile status is not checked here: a shader that failed to compile makes the link fail, which
  // the check below catches.
  glCompileShaderARB(vertex_);
  glCompileShaderARB(fragment_);
  program_ = glCreateProgramObjectARB();
  glAttachObjectARB(program_, vertex_);
  glAttachObjectARB(program_, fragment_);
  glLinkProgramARB(program_);
  GLint linked = 0;
  glGetObjectParameterivARB(program_, GL_OBJECT_LINK_STATUS_ARB, &linked);
  // Leaves no program current after building.
  glUseProgramObjectARB(0);
  // A driver that cannot take the shader draws without it rather than with a broken program.
  if (linked == 0) {
    Destroy();
    return false;
  }
  return true;
}

void ShaderProgram::Destroy() {
  if (program_ != 0) {
    glDetachObjectARB(program_, vertex_);
    glDetachObjectARB(program_, fragment_);
    glDeleteObjectARB(program_);
  }
  if (vertex_ != 0) glDeleteObjectARB(vertex_);
  if (fragment_ != 0) glDeleteObjectARB(fragment_);
  // Zeroed handles make operator bool false and a second Destroy a no-op.
  program_ = vertex_ = fragment_ = 0;
}

int32_t ShaderProgram::UniformLocation(const char* name) const {
  // GL ignores uniform calls at location -1, so a missing program or name only makes the upload do
  // nothing.
  return program_ != 0 ? glGetUniformLocationARB(program_, name) : -1;
}

void ShaderProgram::Use() const {
  glUseProgramObjectARB(program_);
}

void ShaderProgram::UseNone() {
  glUseProgramObjectARB(0);
}

}  // namespace QV
