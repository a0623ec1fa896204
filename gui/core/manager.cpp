/*
 * Builds and rebuilds a manager's owned objects and parameter records, and turns window input into
 * element calls, host gestures and resize requests on the user-interface thread. Input points are
 * first scaled from window to design coordinates and hit-tested from the root group. A press on
 * the lower-right corner starts a resize that the following drags and the release handle; any
 * other press makes the hit element the pressed one until the release. Moves keep a list of
 * hovered elements with the boxes they had on entry, so leaving is judged against those boxes, not
 * the next hit. The process-wide flags, Learner count, banner text colour and last-touched
 * description live here too, outside any manager.
 */
#include "gui/core/manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/au_base.h"
#include "framework/instance_registry.h"
#include "framework/module_base.h"
#include "platform/prefs/prefs.h"

namespace QV {
namespace {

// Null means the registry's own recorder; SetTouchedParameter reads it at each call.
std::atomic<TouchedParameterSink> touched_parameter_sink{nullptr};

SharedValue<std::array<float, 4>>& BannerTextColourStore() {
  // Grey until SetBannerTextColour; copied whole, so a reader never sees a half-written colour.
  static SharedValue<std::array<float, 4>> colour{0.5f, 0.5f, 0.5f, 1.0f};
  return colour;
}

// tan(32.5 degrees): half the field of view, so that the plane z = 0 shows one unit per pixel.
constexpr float kTanHalfFieldOfView = 0.63707024f;

}  // namespace

void SetTouchedParameterSink(TouchedParameterSink sink) {
  touched_parameter_sink.store(sink);
}

std::atomic<bool>& EyeCandyEnabled() {
  static std::atomic<bool> enabled{platform::kDefaultEnableEyeCandy != 0};
  return enabled;
}

std::atomic<bool>& FloatingTooltipEnabled() {
  static std::atomic<bool> enabled{platform::kDefaultEnableFloatingTooltip != 0};
  return enabled;
}

std::atomic<bool>& ConstantRedrawEnabled() {
  static std::atomic<bool> enabled{platform::kDefaultEnableConstantRedraw != 0};
  return enabled;
}

namespace {
std::atomic<int32_t>& LearnerDisplayCount() {
  static std::atomic<int32_t> count{0};
  return count;
}
}  // namespace

void AddLearnerDisplay() {
  LearnerDisplayCount().fetch_add(1);
}

void RemoveLearnerDisplay() {
  LearnerDisplayCount().fetch_sub(1);
}

bool LearnerDisplayShown() {
  // Any positive count shows instance numbers; the count is never checked against going below
  // zero.
  return LearnerDisplayCount().load() > 0;
}

ParameterDescriptionTexts DescribeLastTouchedParameter() {
  // The long and short addresses start with the "/qvrl/" prefix, so even an early return gives
  // those two.
  ParameterDescriptionTexts out{{}, "/qvrl/", {}, "/qvrl/"};
  const TouchedParameter touched = InstanceRegistry::LastTouchedParameter();
  if (touched.instance == nullptr) return out;
  // The lock lives until the function returns, so the instance stays registered while its
  // properties and table are read.
  const InstanceRegistry::Lock lock = InstanceRegistry::LockAndFind(touched.instance);
  if (!lock.owns_lock()) return out;
  QvrlMirelockBase& instance = *touched.instance;
  uint32_t module_number = 0;
  uint32_t instance_number = 0;
  InstanceRegistry::GetInstanceNumbers(&instance, &module_number, &instance_number);
  const char* module_name = nullptr;
  const char* identifier = nullptr;
  instance.GetProperty(kPropertyModuleName, 0, 0, &module_name, sizeof module_name);
  instance.GetProperty(kPropertyModuleIdentifier, 0, 0, &identifier, sizeof identifier);
  out.name = std::string(module_name != nullptr ? module_name : "") + " " +
             std::to_string(module_number) + " (" + std::to_string(instance_number) + ")";
  out.long_path += std::string(identifier != nullptr ? identifier : "") + "/" +
                   std::to_string(module_number) + "/";
  out.compact_path = out.long_path;
  out.short_path += std::to_string(instance_number) + "/";

  uint32_t count = 0;
  const ParameterDescription* table = nullptr;
  instance.GetProperty(kPropertyParameterCount, 0, 0, &count, sizeof count);
  instance.GetProperty(kPropertyParameterTable, 0, 0, &table, sizeof table);
  const int32_t index = touched.parameter;
  // An index outside the table leaves the name and paths at the instance's part, without the
  // parameter.
  if (table == nullptr || index < 0 || static_cast<uint32_t>(index) >= count) return out;
  std::string parameter_name = table[index].name;
  out.name += " : " + parameter_name;
  const std::string mapping = InstanceRegistry::GetMappingName({&instance, index});
  if (!mapping.empty()) out.name += " <- " + mapping;
  // Blanks go only from the long path's copy; the name above keeps them.
  std::erase(parameter_name, ' ');
  out.long_path += parameter_name;
  out.compact_path += std::to_string(index);
  out.short_path += std::to_string(index);
  return out;
}

void SetBannerTextColour(float r, float g, float b, float a) {
  BannerTextColourStore().Set({r, g, b, a});
}

std::array<float, 4> BannerTextColour() {
  return BannerTextColourStore().Get();
}

// ---- construction -----------------------------------------------------------------------------

Manager::Manager(QvrlMirelockBase* plugin)
    : plugin_(plugin),
      name_cache_(*this),
      value_cache_(*this),
      unit_cache_(*this),
      command_cache_(*this),
      instance_cache_(*this),
      tooltip_cache_(*this),
      render_thread_("mirelock-render") {
  // Each new manager overwrites the process-wide flags with the preferences as they are now.
  EyeCandyEnabled().store(platform::ReadPrefDWORD(platform::kPrefEnableEyeCandy,
                                                  platform::kDefaultEnableEyeCandy) != 0);
  ConstantRedrawEnabled().store(platform::ReadPrefDWORD(platform::kPrefEnableConstantRedraw,
                                                        platform::kDefaultEnableConstantRedraw) !=
                                0);
  FloatingTooltipEnabled().store(platform::ReadPrefDWORD(platform::kPrefEnableFloatingTooltip,
                                                         platform::kDefaultEnableFloatingTooltip) !=
                                 0);
  // Without an instance there is no share, display block or record, and Record returns null for
  // every index.
  if (plugin != nullptr) {
    share_ = plugin->ShareWithEditor();
    display_block_ = &share_->Display();
    uint32_t count = 0;
    const ParameterDescription* table = nullptr;
    plugin->GetProperty(kPropertyParameterCount, 0, 0, &count, sizeof count);
    plugin->GetProperty(kPropertyParameterTable, 0, 0, &table, sizeof table);
    if (table != nullptr) {
      records_.resize(count);
      for (uint32_t i = 0; i < count; ++i) {
        GuiParameterRecord& record = records_[i];
        record.index = static_cast<int32_t>(i);
        // Copies at most kNameSize - 1 characters into a zeroed array, so the last byte stays a
        // terminator and a 60-character name is cut to 55.
        std::strncpy(record.name, table[i].name != nullptr ? table[i].name : "",
                     GuiParameterRecord::kNameSize - 1);
        record.unit = table[i].unit;
        record.min = table[i].min;
        record.max = table[i].max;
        record.default_value = table[i].default_value;
        record.plugin = plugin;
        record.share = share_.get();
      }
    }
  }
  // Root and static text exist from construction on; DiscardBuilt makes them again after freeing.
  root_ = &Create<Group>();
  static_text_ = &CreateEffect<StaticText>(*this);
}

Manager::~Manager() {
  // The render thread must stop before anything it draws is freed.
  StopRenderTask();
  records_.clear();
  FreeBuilt();
  shutdowner_.reset();
  bridge_.reset();
}

// Elements first: they hold the effects, textures and fonts.
void Manager::FreeBuilt() {
  // Pointers into the elements are cleared before the elements themselves go.
  hover_map_.clear();
  pressed_ = nullptr;
  focus_.store(nullptr);
  hovered_element_.store(nullptr);
  light_element_.store(nullptr);
  // Resetting front to back destroys the elements in creation order before the vector is emptied.
  for (auto& element : elements_) element.reset();
  elements_.clear();
  root_ = nullptr;
  textures_.clear();
  static_text_ = nullptr;
  effects_.clear();
  fonts_.clear();
  main_font_.reset();
  label_font_.reset();
  text_field_font_.reset();
}

void Manager::DiscardBuilt() {
  FreeBuilt();
  root_ = &Create<Group>();
  static_text_ = &CreateEffect<StaticText>(*this);
  overlay_.store(false);
  hovered_id_.store(kHoverNone);
  {
    std::lock_guard lock(commands_mutex_);
    commands_.clear();
  }
  banner_.Set(BannerSettings{});
  background_colour_.Set({});
  // One by one, as the window size atomics start out.
  SetWindowSize(1, 1);
}

std::unique_ptr<Manager::RenderingShutdowner> Manager::CreateRenderingShutdowner() {
  return std::make_unique<RenderingShutdowner>();
}

Texture& Manager::AddTexture(std::unique_ptr<Texture> texture) {
  textures_.push_back(std::move(texture));
  return *textures_.back();
}

Font& Manager::AddFont(std::unique_ptr<Font> font) {
  fonts_.push_back(std::move(font));
  return *fonts_.back();
}

const GuiParameterRecord* Manager::Record(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= records_.size()) return nullptr;
  return &records_[index];
}

void Manager::SetBannerPosition(float y) {
  float height = 5;
  // Five units high without a main font, zero while it is not loaded, else its line height.
  if (Font* font = MainFont()) height = font->Loaded() ? font->LineHeight() : 0;
  SetBannerBox({20, y, 0, static_cast<float>(WindowWidth()) - 20, y + height, 0});
}

void Manager::SetWindowSize(int32_t width, int32_t height) {
  window_width_.store(width);
  window_height_.store(height);
}

void Manager::ComputeViewGeometry() {
  const int32_t w = WindowWidth();
  const int32_t h = WindowHeight();
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  // A window of no size (a GUI script that failed) must not divide by zero.
  view_.aspect = h > 0 ? fw / fh : 1;
  view_.two_over_width = w > 0 ? 2 / fw : 2;
  view_.two_over_height = h > 0 ? 2 / fh : 2;
  view_.field_of_view = 65;
  // Window height 400: 200 / 0.63707 gives an eye distance of about 313.9.
  view_.eye_distance = (fh / 2) / kTanHalfFieldOfView;
  view_.half_width = fw / 2;
  view_.half_height = fh / 2;
  light_target_x_ = fw / 2;
  light_target_y_ = fh / 2;
  // Input may arrive before the render thread has started GL; it needs the design size.
  design_width_.store(w);
  design_height_.store(h);
  render_width_.store(w);
  render_height_.store(h);
  design_render_width_.store(w);
  design_render_height_.store(h);
}

// ---- menu commands ----------------------------------------------------------------------------

void Manager::InitMenuCommands() {
  std::lock_guard lock(commands_mutex_);
  // Ids -4 and -5 share a text; since the map is ordered, AddMenuCommand with that text returns
  // -5.
  commands_[-2] = "Preferences";
  commands_[-3] = "Save calibration data";
  commands_[-4] = "Load calibration data";
  commands_[-5] = "Load calibration data";
  commands_[-6] = "Transfer from Voice Controller";
}

int32_t Manager::AddMenuCommand(std::string_view text) {
  std::lock_guard lock(commands_mutex_);
  // A text already present gives back its id; no duplicate entry is made.
  for (const auto& [id, command] : commands_) {
    if (command == text) return id;
  }
  // After InitMenuCommands the lowest id is -6, so the next is -7; min keeps a new id at -2 or
  // below even when the map holds only higher keys.
  const int32_t id = commands_.empty() ? kFirstMenuCommand
                                       : std::min(kFirstMenuCommand, commands_.begin()->first - 1);
  commands_.emplace(id, std::string(text));
  return id;
}

std::string Manager::MenuCommandText(int32_t id) const {
  std::lock_guard lock(commands_mutex_);
  const auto it = commands_.find(id);
  // An unknown id gives an empty text.
  return it == commands_.end() ? std::string() : it->second;
}

void Manager::RegisterDisplayLists(uint32_t first, int32_t count) {
  display_lists_.emplace_back(first, count);
}

void Manager::RegisterTextCache(TextCache* cache) {
  text_caches_.push_back(cache);
}

void Manager::UnregisterTextCache(TextCache* cache) {
  // Removes every entry equal to the cache, so a cache registered twice goes wholly.
  std::erase(text_caches_, cache);
}

// ---- input ------------------------------------------------------------------------------------

Point Manager::WindowToDesignCoords(Point point) const {
  const int32_t ww = WindowWidth();
  const int32_t wh = WindowHeight();
  const int32_t dw = DesignWidth();
  const int32_t dh = DesignHeight();
  // Window 800 by 400 with design 400 by 200: (100, 50) becomes (50, 25); an unsized window passes
  // points through.
  if ((ww == dw && wh == dh) || ww <= 0 || wh <= 0) return point;
  return {point.x * static_cast<float>(dw) / static_cast<float>(ww),
          point.y * static_cast<float>(dh) / static_cast<float>(wh)};
}

bool Manager::CanResize() const {
  // These checks keep ResizeTo's divisions by the design size and MouseDrag's division by the
  // aspect away from zero or infinity.
  return bridge_ != nullptr && DesignWidth() > 0 && DesignHeight() > 0 && WindowWidth() > 0 &&
         WindowHeight() > 0 && std::isfinite(view_.aspect) && view_.aspect > 0;
}

void Manager::SetTouchedParameter(int32_t index) {
  // The same index again keeps the running gesture, so repeated calls during a drag begin it once.
  if (index == TouchedParameter()) return;
  EndGesture();
  gesture_index_.store(index);
  if (host_ != nullptr) host_->BeginParameterGesture(index);
  TouchedParameterSink sink = touched_parameter_sink.load();
  (sink != nullptr ? sink : &InstanceRegistry::SetLastTouchedParameter)(Plugin(), index);
}

void Manager::EndGesture() {
  // Exchange makes a second call find -1 and send no end.
  const int32_t running = gesture_index_.exchange(-1);
  if (running >= 0 && host_ != nullptr) host_->EndParameterGesture(running);
}

void Manager::MouseDown(Point point, uint32_t modifiers, int32_t click_count, bool secondary) {
  // Any press first takes focus away, telling the old element that nothing has it now.
  if (UIElement* focused = focus_.exchange(nullptr)) focused->LoseFocus(nullptr);
  // Y is up, so the corner triangle is where x minus y comes within 16 of the width: width 400,
  // (395, 3) gives 392 > 384 and starts a resize.
  if (point.x - point.y > static_cast<float>(WindowWidth()) - kResizeCorner && CanResize()) {
    resizing_ = true;
    resize_start_x_ = point.x;
    // Kept as the distance from the top edge, so MouseDrag measures against the height the window
    // has by then.
    resize_start_top_ = static_cast<float>(WindowHeight()) - point.y;
    resize_start_width_ = WindowWidth();
    resize_start_height_ = WindowHeight();
    if (host_ != nullptr) host_->CaptureMouse();
    return;
  }
  const Point design = WindowToDesignCoords(point);
  UIElement* element = root_->HitTest(design);
  pressed_ = element;
  pressed_modifiers_ = modifiers;
  if (element == nullptr) return;

  // Control, command or the secondary button send the click to the host instead of the element.
  uint32_t host_modifiers = host_ != nullptr ? host_->GetHostModifiers() : 0;
  if (secondary) host_modifiers |= kHostModifierSecondaryButton;
  constexpr uint32_t kToHost =
      kHostModifierControl | kHostModifierCommand | kHostModifierSecondaryButton;
  if ((host_modifiers & kToHost) == 0) {
    element->MouseDown(design, modifiers, click_count);
    if (host_ != nullptr) host_->CaptureMouse();
    return;
  }
  // The host offers its parameter menu; the element itself is not pressed, so that nothing
  // changes where the host offers none.
  const int32_t parameter = element->HostParameterIndex();
  EndGesture();
  pressed_ = nullptr;
  // The host numbers parameters from one, the module from zero.
  if (parameter >= 0 && host_ != nullptr)
    host_->HandleParameterMouseDown(parameter + 1, host_modifiers);
}

void Manager::MouseDrag(Point point, uint32_t modifiers) {
  if (resizing_) {
    const float dx = point.x - resize_start_x_;
    const float height_now = bridge_ != nullptr ? static_cast<float>(bridge_->GetWindowHeight())
                                                : static_cast<float>(WindowHeight());
    const float dy = (height_now - point.y) - resize_start_top_;
    const float aspect = view_.aspect;
    float width = 0;
    float height = 0;
    // The larger movement decides; the other side follows the aspect. Aspect 2, start 400 by 200,
    // dx 100, dy 20: 500 by 250. With dx 700 the width stops at 1024, height 512.
    if (std::fabs(dx) > std::fabs(dy)) {
      width = std::min(static_cast<float>(resize_start_width_) + dx,
                       static_cast<float>(kMaxWindowWidth));
      height = width / aspect;
      if (height > kMaxWindowHeight) {
        height = kMaxWindowHeight;
        width = aspect * kMaxWindowHeight;
      }
    } else {
      height = std::min(static_cast<float>(resize_start_height_) + dy,
                        static_cast<float>(kMaxWindowHeight));
      width = aspect * height;
      if (width > kMaxWindowWidth) {
        width = kMaxWindowWidth;
        height = kMaxWindowWidth / aspect;
      }
    }
    ResizeTo(static_cast<int32_t>(width), static_cast<int32_t>(height));
    return;
  }
  if (pressed_ == nullptr) return;
  const Point design = WindowToDesignCoords(point);
  // A modifier change mid-drag releases with the old modifiers and presses again with the new, as
  // a single click.
  if (modifiers != pressed_modifiers_) {
    pressed_->MouseUp(design, pressed_modifiers_);
    pressed_->MouseDown(design, modifiers, 1);
    pressed_modifiers_ = modifiers;
  }
  pressed_->MouseDragged(design, modifiers);
}

void Manager::ResizeTo(int32_t width, int32_t height) {
  const int32_t design_width = DesignWidth();
  const int32_t design_height = DesignHeight();
  // A drag must not make a window of no size.
  const int32_t min_width =
      std::max(1, static_cast<int32_t>(static_cast<float>(design_width) * kMinWindowScale));
  const int32_t min_height =
      std::max(1, static_cast<int32_t>(static_cast<float>(design_height) * kMinWindowScale));
  // Either side too small sets both to the minimum: design 400 by 200 gives at least 100 by 50.
  if (width < min_width || height < min_height) {
    width = min_width;
    height = min_height;
  }
  bridge_->SetWindowSize(width, height);
  window_width_.store(width);
  window_height_.store(height);
  // The render size scales with the window; the 64-bit product keeps large sizes from overflowing
  // before the division.
  render_width_.store(static_cast<int32_t>(int64_t{DesignRenderWidth()} * width / design_width));
  render_height_.store(
      static_cast<int32_t>(int64_t{DesignRenderHeight()} * height / design_height));
  // Index 3 is event 4, since the array holds events 1 to 6.
  events_[3].Set();  // event 4: the context follows the new size
}

void Manager::MouseUp(Point point, uint32_t modifiers) {
  if (resizing_) {
    resizing_ = false;
    if (host_ != nullptr) host_->ReleaseMouse();
    return;
  }
  if (pressed_ == nullptr) return;
  const Point design = WindowToDesignCoords(point);
  if (host_ != nullptr) host_->ReleaseMouse();
  pressed_->MouseUp(design, modifiers);
  EndGesture();
  pressed_ = nullptr;
}

// One notch of 1.0 presses, drags 10 units up and releases at the moved point.
void Manager::MouseWheel(Point point, float delta, uint32_t modifiers) {
  MouseDown(point, modifiers, 1, false);
  const Point moved{point.x, point.y + delta * 10};
  MouseDrag(moved, modifiers);
  MouseUp(moved, modifiers);
}

void Manager::MouseMoved(Point point) {
  // Hover tracking is on only for this hit test, so a named group answers a move but not a press.
  SetHoverTracking(true);
  const Point design = WindowToDesignCoords(point);
  UIElement* hit = root_->HitTest(design);
  // The root group is never treated as hovered.
  if (hit == root_) hit = nullptr;
  // Leaving first, so that a move between two widgets exits one before it enters the other.
  for (auto it = hover_map_.begin(); it != hover_map_.end();) {
    // An entry stays while the point is inside the box stored at entry, even when a nested element
    // is the hit.
    if (it->second.Contains(design)) {
      ++it;
      continue;
    }
    UIElement* left = it->first;
    it = hover_map_.erase(it);
    left->MouseExited();
  }
  // An element already hovered is neither entered again nor made the light element again.
  const bool known = std::any_of(hover_map_.begin(), hover_map_.end(),
                                 [hit](const auto& entry) { return entry.first == hit; });
  if (!known) {
    if (hit != nullptr) {
      Box box;
      hit->UnionBounds(box);
      // The bounds are moved by the parent chain before being stored for later moves to test
      // against.
      if (hit->Parent() != nullptr) UIElement::OffsetByAncestors(hit->Parent(), box);
      hover_map_.emplace_back(hit, box);
      hit->MouseEntered();
    }
    // Set even when nothing was hit, so moving onto empty space clears the light element.
    light_element_.store(hit);
  }
  SetHoverTracking(false);
}

void Manager::MouseLeftWindow() {
  // Every hovered element gets its exit before the list is emptied.
  for (const auto& entry : hover_map_) entry.first->MouseExited();
  hover_map_.clear();
  light_element_.store(nullptr);
}

bool Manager::KeyDown(uint8_t key) {
  UIElement* focused = focus_.load();
  // Without a focused element the key is reported unused.
  return focused != nullptr && focused->HandleKey(key);
}

void Manager::SetFocusElement(UIElement* element) {
  UIElement* focused = focus_.load();
  // Focusing the element already focused sends no LoseFocus; the old element is told which one
  // follows it.
  if (focused != nullptr && focused != element) focused->LoseFocus(element);
  focus_.store(element, std::memory_order_release);
}

}  // namespace QV
