// The About and Preferences dialog on screen: a top-level window of its own (a dialog of the
// editor's window), drawn with GL by a GUI manager of its own from the dialog widgets, and run
// modally: the call returns when the dialog is closed. What it shows and writes comes from
// PreferencesDialog. User-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui/core/element.h"

class QvrlMirelockBase;

namespace QV {

// The layout, in dialog units (x right, y down from the top-left corner) scaled to pixels.
struct PreferencesLayout {
  static constexpr float kPixelsPerUnit = 1.5f;
  static constexpr int kWidth = 300;   // 200 units
  static constexpr int kHeight = 365;  // 243 units

  // A rectangle given in units from the top, as a box in design pixels with y up.
  static Box FromUnits(float x, float y, float width, float height);
};

enum class PreferencesControl {
  kVisit,
  kPort,
  kSkin,
  kOpenSkinFolder,
  kEyeCandy,
  kConstantRedraw,
  kFloatingTooltip,
  kArrangement,
  kOk,
};

// Where a control lies, in design pixels with y up (the window has the design's size).
Box PreferencesControlBox(PreferencesControl control);

// A static text of the dialog and the box it must stay inside (design pixels, y up).
struct PreferencesLabel {
  std::string text;
  Box box;
};
// The dialog's static texts for a product of that name.
std::vector<PreferencesLabel> PreferencesLabels(const std::string& product_name);
// The size of the dialog's one font.
inline constexpr int32_t kPreferencesFontSize = 11;

inline constexpr int kDialogFailed = 0;
inline constexpr int kDialogOk = 1;
inline constexpr int kDialogCancel = 2;

// Shows the dialog on the display of that name ("" for $DISPLAY) as a dialog of `owner` (0: none)
// and returns when it closes: kDialogOk after OK, kDialogCancel after Escape or the window's
// close button, kDialogFailed when no window could be made. `closing` runs once it has closed
// and before its window goes, so what it does comes before anything the user does next.
int ShowPreferencesDialog(QvrlMirelockBase* plugin, const std::string& display_name,
                          unsigned long owner, const std::function<void()>& closing = {});

}  // namespace QV
