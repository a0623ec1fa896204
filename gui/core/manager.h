// The GUI manager: one per open editor. Owns the element tree and what the elements share
// (fonts, textures, effects, static text, one record per module parameter, text caches), routes
// the mouse and key input of the editor window to the element under the pointer, keeps the press,
// hover, focus and gesture state, the menu-command texts shown in the banner, the banner and
// background settings and the window and design geometry, and runs the render thread that draws
// the editor about thirty times a second.
//
// Threads: building (elements, fonts, textures, commands, settings) and input run on the
// user-interface thread; Update, drawing, GL start-up and release on the render thread. What the
// render thread reads of the input state (hovered id and element, light element, focus, gesture
// index, window and render sizes) is kept in single atomic words; the background and banner
// settings, which a Lua button may change while frames are drawn, are copied whole under a lock
// (SharedValue). The manager is destroyed on the user-interface thread, after its render thread
// has stopped.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/editor_share.h"
#include "framework/parameters.h"
#include "gui/core/bridge.h"
#include "gui/core/element.h"
#include "gui/core/font.h"
#include "gui/core/group.h"
#include "gui/core/shared_value.h"
#include "gui/core/texture.h"
#include "platform/threads/event.h"
#include "platform/threads/thread.h"

class ModuleDisplayBlock;
class QvrlMirelockBase;

namespace QV {

// The editor-side description of one module parameter.
struct GuiParameterRecord {
  static constexpr size_t kNameSize = 56;

  int32_t index = 0;  // module index; the host parameter is index + 1
  char name[kNameSize] = {};
  uint32_t unit = 0;
  float min = 0;
  float max = 0;
  float default_value = 0;
  // User-interface thread only: where a control's changes go; none once the editor has closed.
  QvrlMirelockBase* plugin = nullptr;
  // Where the value is read, on any thread; lives as long as the manager.
  const EditorShare* share = nullptr;
};

// Hovered id: nothing, a module parameter index (0 or more) or a menu command (-2 or less).
inline constexpr int32_t kHoverNone = -1;
inline constexpr int32_t kFirstMenuCommand = -2;

// The host's modifier bits that send a click to the host instead of the element.
inline constexpr uint32_t kHostModifierControl = 2;
inline constexpr uint32_t kHostModifierCommand = 8;
inline constexpr uint32_t kHostModifierSecondaryButton = 16;

// Largest window the resize corner makes.
inline constexpr int32_t kMaxWindowWidth = 1024;
inline constexpr int32_t kMaxWindowHeight = 512;
// Smallest: this fraction of the design size (and never below one pixel).
inline constexpr float kMinWindowScale = 0.25f;
// Side of the resize triangle in the lower right corner.
inline constexpr float kResizeCorner = 16;

inline constexpr int kRenderEventCount = 7;
inline constexpr std::chrono::milliseconds kFrameWait{33};
// With constant redraw off: frames come on input and requests, and otherwise this seldom, so
// that values changed elsewhere still show.
inline constexpr std::chrono::milliseconds kIdleFrameWait{500};

enum class BannerContent : int32_t { kFull = 0, kNameOnly = 1, kNone = 2 };

// What the editor window does for its manager; all on the user-interface thread. The editor
// object implements it; without one, gestures, capture and host clicks go nowhere.
class ManagerHost {
 public:
  virtual ~ManagerHost() = default;
  // Host parameter gestures of a module parameter (host index = index + 1).
  virtual void BeginParameterGesture(int32_t index) = 0;
  virtual void EndParameterGesture(int32_t index) = 0;
  virtual void CaptureMouse() = 0;
  virtual void ReleaseMouse() = 0;
  // The host's modifier bits (kHostModifier...).
  virtual uint32_t GetHostModifiers() = 0;
  // A modified click on a host parameter: the host offers its own menu.
  virtual void HandleParameterMouseDown(int32_t host_index, uint32_t host_modifiers) = 0;
};

// Where the parameter the user pressed last is recorded (process-wide). By default, and after
// setting null, it goes to the MIDI-learn store; tests put a recorder in its place.
using TouchedParameterSink = void (*)(QvrlMirelockBase* instance, int32_t index);
void SetTouchedParameterSink(TouchedParameterSink sink);

// Process-wide settings of every editor.
std::atomic<bool>& EyeCandyEnabled();
std::atomic<bool>& FloatingTooltipEnabled();
// "Enable constant redraw": a frame every kFrameWait, else every kIdleFrameWait and on demand.
std::atomic<bool>& ConstantRedrawEnabled();
// Counted, since several Learner displays may be open at once (each on its own user-interface
// thread call); while any exists every editor shows its instance numbers.
void AddLearnerDisplay();
void RemoveLearnerDisplay();
bool LearnerDisplayShown();

// The parameter last touched in any editor, as the Learner shows it: "<module name> <module
// number> (<instance number>) : <parameter name>[ <- <mapping>]" and its three "/qvrl/"
// addresses (long: identifier, module number and name without blanks; compact: identifier,
// module number and index; short: instance number and index). With nothing touched, the instance
// gone or an index outside its table, only what could be made: long and short "/qvrl/", the
// rest empty (or the instance's part alone). Takes and releases the registry lock.
struct ParameterDescriptionTexts {
  std::string name;
  std::string long_path;
  std::string compact_path;
  std::string short_path;
};
ParameterDescriptionTexts DescribeLastTouchedParameter();
void SetBannerTextColour(float r, float g, float b, float a);
std::array<float, 4> BannerTextColour();

// A frame read back before it was shown: RGBA rows, bottom row first.
struct FrameCapture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;
};

class Manager {
 public:
  // Released on the render thread as GL goes; subclasses free their own GL objects here.
  class RenderingShutdowner {
   public:
    virtual ~RenderingShutdowner() = default;
    virtual void Shutdown() {}
  };

  // Builds one record per module parameter and the root group; reads the preferences "Enable
  // eye candy" and "Enable floating tooltip".
  explicit Manager(QvrlMirelockBase* plugin);
  // Stops the render thread first, then frees the elements, textures, effects and fonts.
  virtual ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // ---- overridable steps ----
  // Render thread, before each frame: the root element, then every effect.
  virtual void Update();
  // End of GL start-up.
  virtual void CreateGLResources() {}
  virtual std::unique_ptr<RenderingShutdowner> CreateRenderingShutdowner();
  // The cached background layer as one quad over the window.
  virtual void DrawBackgroundLayer();
  // After the hovered parameter's info; `x` is the running pen position.
  virtual void DrawExtraParameterInfo(Font& font, int32_t index, float& x, float y,
                                      std::string* out) {}
  // While the background layer is rendered, before the elements' static parts.
  virtual void DrawBackgroundImage() {}

  // ---- building (user-interface thread, before the render task starts) ----
  // Makes an element owned by the manager; elements are kept in creation order.
  template <class T, class... Args>
  T& Create(Args&&... args) {
    auto element = std::make_unique<T>(*this, std::forward<Args>(args)...);
    T& made = *element;
    elements_.push_back(std::move(element));
    return made;
  }
  template <class T, class... Args>
  T& CreateEffect(Args&&... args) {
    auto effect = std::make_unique<T>(std::forward<Args>(args)...);
    T& made = *effect;
    effects_.push_back(std::move(effect));
    return made;
  }
  Texture& AddTexture(std::unique_ptr<Texture> texture);
  Font& AddFont(std::unique_ptr<Font> font);
  void SetMainFont(std::unique_ptr<Font> font) { main_font_ = std::move(font); }
  void SetLabelFont(std::unique_ptr<Font> font) { label_font_ = std::move(font); }
  void SetTextFieldFont(std::unique_ptr<Font> font) { text_field_font_ = std::move(font); }

  // Everything building made goes, as if the manager were new: elements, textures, effects,
  // fonts, menu commands, the banner and background settings and the window size. Before the
  // render task starts.
  virtual void DiscardBuilt();

  Group& Root() { return *root_; }
  const std::vector<std::unique_ptr<UIElement>>& Elements() const { return elements_; }
  const std::vector<std::unique_ptr<Texture>>& Textures() const { return textures_; }
  Font* MainFont() const { return main_font_.get(); }
  Font* LabelFont() const { return label_font_.get(); }
  Font* TextFieldFont() const { return text_field_font_.get(); }
  StaticText& GetStaticText() { return *static_text_; }

  void SetOverlay(bool on) { overlay_.store(on, std::memory_order_relaxed); }
  // The background and banner settings may also change after set-up (a Lua button's function).
  void SetBannerColour(float r, float g, float b, float a) {
    banner_.Update([&](BannerSettings& s) { s.colour = {r, g, b, a}; });
  }
  void SetBackgroundColour(float r, float g, float b) { background_colour_.Set({r, g, b}); }
  // The banner box: x from 20 to window width - 20, y from `y` up by the main font's line height.
  void SetBannerPosition(float y);
  void SetBannerBox(const Box& box) {
    banner_.Update([&](BannerSettings& s) { s.box = box; });
  }
  Box BannerBox() const { return banner_.Get().box; }
  void SetBannerContent(BannerContent content) {
    banner_.Update([&](BannerSettings& s) { s.content = content; });
  }
  void SetBannerNameX(float x) {
    banner_.Update([&](BannerSettings& s) { s.name_x = x; });
  }
  // Negative: the middle of the window.
  void SetBannerInfoX(float x) {
    banner_.Update([&](BannerSettings& s) { s.info_x = x; });
  }

  // The size the GUI script asks for; ComputeViewGeometry makes it the design size.
  void SetWindowSize(int32_t width, int32_t height);
  // Camera and projection for the window size; the design and render sizes start from it. The
  // editor calls it before it makes the window.
  void ComputeViewGeometry();
  int32_t WindowWidth() const { return window_width_.load(std::memory_order_relaxed); }
  int32_t WindowHeight() const { return window_height_.load(std::memory_order_relaxed); }
  int32_t DesignWidth() const { return design_width_.load(std::memory_order_relaxed); }
  int32_t DesignHeight() const { return design_height_.load(std::memory_order_relaxed); }
  int32_t RenderWidth() const { return render_width_.load(std::memory_order_relaxed); }
  int32_t RenderHeight() const { return render_height_.load(std::memory_order_relaxed); }

  void SetBridge(std::unique_ptr<ManagerPlatformBridge> bridge) { bridge_ = std::move(bridge); }
  ManagerPlatformBridge* Bridge() const { return bridge_.get(); }
  void SetHost(ManagerHost* host) { host_ = host; }

  // The built-in commands, ids -2 to -6.
  void InitMenuCommands();
  // The id of the first command with this text in ascending id order, else a new id one below
  // the lowest.
  int32_t AddMenuCommand(std::string_view text);
  std::string MenuCommandText(int32_t id) const;

  // Display lists that widgets make; deleted at GL release.
  void RegisterDisplayLists(uint32_t first, int32_t count);
  void RegisterTextCache(TextCache* cache);
  void UnregisterTextCache(TextCache* cache);
  // Render thread: where the text caches draw; gathering during the elements' drawing.
  TextBatch& Texts() { return text_batch_; }

  // ---- parameters ----
  std::span<const GuiParameterRecord> ParameterRecords() const { return records_; }
  // Null for an index without a record.
  const GuiParameterRecord* Record(int32_t index) const;
  // Null once the editor has closed, whatever the render thread was doing then.
  QvrlMirelockBase* Plugin() const { return plugin_.load(std::memory_order_acquire); }
  // Shared with the instance: it stays readable as long as the manager, the instance gone or not.
  ModuleDisplayBlock* DisplayBlock() const { return display_block_; }
  const EditorShare* Share() const { return share_.get(); }

  // ---- input (user-interface thread; points in window coordinates, y up) ----
  void MouseDown(Point point, uint32_t modifiers, int32_t click_count, bool secondary);
  void MouseDrag(Point point, uint32_t modifiers);
  void MouseUp(Point point, uint32_t modifiers);
  void MouseMoved(Point point);
  // The pointer has left the window: every element it was over is left, so nothing stays
  // hovered (the banner's description goes with it).
  void MouseLeftWindow();
  // A press, a drag up by 10 units per notch and a release.
  void MouseWheel(Point point, float delta, uint32_t modifiers);
  void SetFocusElement(UIElement* element);
  // A key for the focused element; false (nothing focused, or the key not used) lets the window's
  // default handling run.
  bool KeyDown(uint8_t key);
  UIElement* FocusElement() const { return focus_.load(std::memory_order_acquire); }
  Point WindowToDesignCoords(Point point) const;
  // Starts a gesture on a module parameter, ending the running one.
  void SetTouchedParameter(int32_t index);
  // Ends the running gesture, if any.
  void EndGesture();
  int32_t TouchedParameter() const { return gesture_index_.load(std::memory_order_relaxed); }
  UIElement* PressedElement() const { return pressed_; }
  bool Resizing() const { return resizing_; }

  // Written by elements as the pointer enters and leaves them.
  void SetHoveredId(int32_t id) { hovered_id_.store(id, std::memory_order_relaxed); }
  int32_t HoveredId() const { return hovered_id_.load(std::memory_order_relaxed); }
  void SetHoveredElement(UIElement* element) {
    hovered_element_.store(element, std::memory_order_relaxed);
  }
  UIElement* HoveredElement() const { return hovered_element_.load(std::memory_order_relaxed); }
  UIElement* LightElement() const { return light_element_.load(std::memory_order_relaxed); }

  // ---- render task ----
  void CreateRenderTask();
  // Asks the render thread to quit and waits for it (it releases GL on its way out).
  void StopRenderTask();
  // How long closing an editor waits for its render thread.
  static constexpr std::chrono::milliseconds kRenderStopBound{5000};
  // Frees a manager on the user-interface thread without waiting past `bound` for its render
  // thread: a thread held longer (inside the X server's or the driver's code) is left to finish
  // alone and frees the manager, which it still reads, as it ends. What it reads of the instance's
  // values stays alive with the manager, so the host may free the instance once this returns.
  static void Dispose(std::unique_ptr<Manager> manager,
                      std::chrono::milliseconds bound = kRenderStopBound);
  bool RenderTaskRunning() const { return render_task_running_; }
  // The static background layer is drawn again on the render thread.
  void RedrawLabels();
  // The next frame is drawn without waiting for the rest of the frame time.
  void RequestFrame();
  // The next drawn frame, read back before it is shown; false when none came in time.
  bool CaptureFrame(FrameCapture& out, std::chrono::milliseconds timeout);
  uint64_t FramesDrawn() const { return frames_drawn_.load(); }
  // The longest wait between two frames, from the constant-redraw setting.
  std::chrono::milliseconds FrameWait() const {
    return ConstantRedrawEnabled().load(std::memory_order_relaxed) ? kFrameWait : kIdleFrameWait;
  }
  // True once GL start-up chose framebuffer objects for the background layer.
  bool UsesFramebufferObject() const { return framebuffer_.load() != 0; }

 protected:
  // ---- render thread ----
  void RenderThreadMain();
  void InitGL();
  void RenderBackgroundLayer();
  void ReleaseGL();
  void ReleaseTextures();
  void DrawFrame();
  // The frame's picture after the clear: the lit pass, the background layer and the foreground.
  void DrawScene();
  void SetupLitPass();
  void DrawForeground();
  void DrawBanner(const Box& box, const std::array<float, 4>& colour);
  void FillLayerWithBackground();
  void DrawParameterInfo(Font& font, int32_t index, float x, float y, std::string* out);
  void DrawFloatingTooltip(Font& font, const std::string& info, float line_height, float descender);
  void ReadBackFrame();
  // User-interface thread: the render thread, and every element, reads the instance no more.
  void LeaveInstance();

  uint32_t LayerTexture() const { return layer_texture_; }
  int32_t DesignRenderWidth() const { return design_render_width_.load(); }
  int32_t DesignRenderHeight() const { return design_render_height_.load(); }
  // Texture coordinates of the used part of the layer.
  float LayerU() const;
  float LayerV() const;
  bool DoubleResolution() const { return double_resolution_; }

 private:
  struct ViewGeometry {
    float aspect = 1;
    float two_over_width = 2;
    float two_over_height = 2;
    float field_of_view = 65;
    float eye_distance = 1;
    float half_width = 0.5f;
    float half_height = 0.5f;
  };

  void FreeBuilt();
  bool CanResize() const;
  void ResizeTo(int32_t width, int32_t height);

  // The render thread reaches the instance itself only with instance_gate_ held; what the
  // displays draw it reads from the share (values, display block, and what the instance keeps
  // there for them), which the manager keeps alive. A close clears plugin_ at once and, when
  // the gate is free, every other way into the instance; a thread inside the gate past the
  // close's bound finds instance_left_ set once it lets go.
  std::mutex instance_gate_;
  std::atomic<bool> instance_left_{false};
  std::atomic<QvrlMirelockBase*> plugin_;
  std::shared_ptr<EditorShare> share_;  // null without an instance
  ModuleDisplayBlock* display_block_ = nullptr;
  std::vector<GuiParameterRecord> records_;

  std::vector<TextCache*> text_caches_;  // not owned; before the caches below
  std::vector<std::unique_ptr<UIElement>> elements_;
  std::vector<std::unique_ptr<Texture>> textures_;
  std::vector<std::unique_ptr<Effect>> effects_;
  std::vector<std::unique_ptr<Font>> fonts_;
  std::unique_ptr<Font> main_font_;
  std::unique_ptr<Font> label_font_;
  std::unique_ptr<Font> text_field_font_;
  Group* root_ = nullptr;
  StaticText* static_text_ = nullptr;
  std::atomic<bool> overlay_{false};

  std::unique_ptr<ManagerPlatformBridge> bridge_;
  ManagerHost* host_ = nullptr;
  std::unique_ptr<RenderingShutdowner> shutdowner_;

  // Input state (user-interface thread).
  UIElement* pressed_ = nullptr;
  uint32_t pressed_modifiers_ = 0;
  std::atomic<UIElement*> focus_{nullptr};  // drawn by the render thread
  std::vector<std::pair<UIElement*, Box>> hover_map_;
  bool resizing_ = false;
  float resize_start_x_ = 0;
  float resize_start_top_ = 0;
  int32_t resize_start_width_ = 0;
  int32_t resize_start_height_ = 0;

  // Read by the render thread.
  std::atomic<int32_t> hovered_id_{kHoverNone};
  std::atomic<int32_t> gesture_index_{-1};
  std::atomic<UIElement*> hovered_element_{nullptr};
  std::atomic<UIElement*> light_element_{nullptr};

  mutable std::mutex commands_mutex_;  // the render thread reads texts while buttons add them
  std::map<int32_t, std::string> commands_;

  // Banner and background.
  struct BannerSettings {
    std::array<float, 4> colour{0.9f, 0.9f, 0.9f, 0.1f};
    Box box;
    BannerContent content = BannerContent::kFull;
    float name_x = 60;
    float info_x = -1;
  };
  SharedValue<BannerSettings> banner_;
  SharedValue<std::array<float, 3>> background_colour_;
  std::array<float, 4> banner_text_colour_{0.5f, 0.5f, 0.5f, 1};  // render thread

  // Geometry.
  ViewGeometry view_;
  std::atomic<int32_t> window_width_{1};
  std::atomic<int32_t> window_height_{1};
  std::atomic<int32_t> design_width_{1};
  std::atomic<int32_t> design_height_{1};
  std::atomic<int32_t> render_width_{1};
  std::atomic<int32_t> render_height_{1};
  std::atomic<int32_t> design_render_width_{1};
  std::atomic<int32_t> design_render_height_{1};
  bool double_resolution_ = false;

  // Render thread state.
  std::array<float, 4> light1_{0, 0, 50, 1};
  float light_target_x_ = 0;
  float light_target_y_ = 0;
  float tooltip_alpha_ = 0;
  std::string tooltip_text_;
  std::string tooltip_info_;  // the hovered parameter's text, room kept between frames
  std::array<char, kParameterValueTextSize> value_text_{};  // of the parameter shown in the banner
  int32_t value_text_index_ = kHoverNone;
  uint32_t value_text_bits_ = 0;  // of the value the text shows
  int32_t cached_command_id_ = 0;
  std::string cached_command_text_;
  float tooltip_x_ = 0;
  float tooltip_y_ = 0;
  float tooltip_width_ = 0;
  float tooltip_height_ = 0;
  uint32_t layer_texture_ = 0;
  int32_t layer_width_ = ManagerPlatformBridge::kLayerWidth;
  int32_t layer_height_ = ManagerPlatformBridge::kLayerHeight;
  std::atomic<uint32_t> framebuffer_{0};
  bool offscreen_ = false;  // the bridge's off-screen surface draws the layer
  std::vector<std::pair<uint32_t, int32_t>> display_lists_;
  TextBatch text_batch_;
  TextCache name_cache_;
  TextCache value_cache_;
  TextCache unit_cache_;
  TextCache command_cache_;
  TextCache instance_cache_;
  TextCache tooltip_cache_;

  // Render task.
  platform::Thread render_thread_;
  // Events 1 to 6; event 0 is the thread's quit event. 4: context update after a resize, 5:
  // the background layer again, 1 and 2: wake-ups (frame capture, frame request); 3 and 6 are
  // waited on but unused.
  std::array<platform::AutoResetEvent, kRenderEventCount - 1> events_;
  bool render_task_running_ = false;
  std::atomic<uint64_t> frames_drawn_{0};

  std::mutex capture_mutex_;
  uint64_t capture_requested_ = 0;  // sequence of the wanted frame
  uint64_t capture_done_ = 0;
  std::atomic<bool> capture_wanted_{false};
  FrameCapture capture_;
  platform::AutoResetEvent capture_ready_;
};

}  // namespace QV
