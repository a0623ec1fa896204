// The product's GUI manager: a skin's background image under the static layer, and a small
// shader that draws the cached layer when eye candy is on.
#pragma once

#include <memory>

#include "gui/core/manager.h"
#include "gui/core/shader_program.h"

class PVmanager : public QV::Manager {
 public:
  // 1: the image once at its own size; anything else: repeated over the window.
  static constexpr int32_t kBackgroundOnce = 1;

  explicit PVmanager(QvrlMirelockBase* plugin) : QV::Manager(plugin) {}
  // Stops the render thread before this class's part is taken apart.
  ~PVmanager() override;

  // The texture sits in the manager's texture list too; it loads when first drawn.
  void SetSkinBackground(QV::Texture* texture, int32_t mode);
  QV::Texture* SkinBackground() const { return skin_background_; }
  bool HasShader() const { return static_cast<bool>(shader_); }

  void DiscardBuilt() override;
  void CreateGLResources() override;
  std::unique_ptr<RenderingShutdowner> CreateRenderingShutdowner() override;
  void DrawBackgroundLayer() override;
  void DrawBackgroundImage() override;

 private:
  class PVRenderingShutdowner;

  QV::Texture* skin_background_ = nullptr;
  int32_t background_mode_ = 0;
  QV::ShaderProgram shader_;
  int32_t texture_location_ = -1;
};
