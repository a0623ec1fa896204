// Shows the text of a string property of the plug-in (a MIDI destination, an OSC target or path, a
// calibration name) and, while editable, lets the user change it in the "Enter Property" dialog.
// The field follows its property through a property listener, so a change made anywhere (the MIDI
// browser, a script, a restored state) shows at once.
//
// Threads: the field is made, registered, pressed and destroyed on the user-interface thread; the
// listener runs on whichever thread sets the property and only leaves the new text, under a lock,
// for the render thread, which places it in the static text in Update.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "gui/core/element.h"

class QvrlAuBase;
class QvrlMirelockBase;

namespace QV {

class PropertyTextField : public ControlBase {
 public:
  // Longest text the dialog writes to the property, in bytes (its terminator not counted).
  static constexpr size_t kMaxEnteredLength = 255;
  static constexpr std::array<float, 4> kBoxColour{0.1f, 0.1f, 0.15f, 0.7f};
  static constexpr std::array<float, 4> kTextColour{0.8f, 0.8f, 0.8f, 1};
  static constexpr std::array<float, 4> kHoverColour{1, 0.9f, 0.9f, 0.2f};
  static constexpr std::array<float, 4> kRestColour{1, 1, 1, 0};

  // Bounds (x, y) to (x + width, y + height); `message` is the dialog's prompt. Registers the
  // listener and reads the property once.
  PropertyTextField(Manager& manager, uint32_t property_id, std::string message, float x, float y,
                    float width, float height);
  // Removes this field's listener only.
  ~PropertyTextField() override;

  // Render thread: a text the listener left is put in the static text, centred again.
  void Update() override;
  // The hover highlight, added over the field while it fades.
  void Draw() override;
  // The field's translucent box.
  void DrawStatic(Font* label_font) override;
  // The text item, centred over the field.
  void Layout() override;
  // While editable: the "Enter Property" dialog.
  void MouseDown(Point point, uint32_t modifiers, int32_t click_count) override;
  void MouseEntered() override;
  void MouseExited() override;
  void SetVisible(bool visible) override;
  void LeaveInstance() override;

  void SetEditable(bool editable) { editable_.store(editable, std::memory_order_relaxed); }
  bool Editable() const { return editable_.load(std::memory_order_relaxed); }
  uint32_t PropertyId() const { return property_id_; }
  const std::string& Message() const { return message_; }
  // The property's text as last read.
  std::string Text() const;
  int32_t TextItem() const { return text_item_.load(std::memory_order_relaxed); }
  // Render thread.
  const std::array<float, 4>& HighlightColour() const { return current_; }

  // What the field shows of a text in `box` (window coordinates): the whole text when it fits
  // inside, else a path's end or another text's start, with an ellipsis where it was cut. The
  // property and the dialog keep the whole text.
  static std::string ShownText(Font& font, std::string_view text, const Box& box);

  // Reads the property; the text shows from the next Update. Any thread.
  void RefreshFromProperty();
  // Asks for a new text and writes it, with its terminator, to the property (user-interface
  // thread; returns when the dialog is closed).
  void EditInDialog();

  static void OnPropertyChanged(void* user_data, QvrlAuBase* plugin, uint32_t id, uint32_t scope,
                                uint32_t element);

 private:
  uint32_t property_id_;
  QvrlMirelockBase* listened_ = nullptr;  // the instance it listens to (user-interface thread)
  std::string message_;
  mutable std::mutex mutex_;
  std::string text_;      // guarded by mutex_
  bool pending_ = false;  // guarded by mutex_: text_ is not yet in the static text
  std::atomic<int32_t> text_item_{-1};
  std::atomic<bool> editable_{true};
  std::atomic<bool> hovered_{false};
  std::array<float, 4> current_ = kRestColour;  // render thread
};

}  // namespace QV
