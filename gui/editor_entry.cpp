// Part of the plug-in file itself: installs the editor as every module's editor when the file
// is loaded.
#include "framework/module_table.h"
#include "gui/editor.h"

namespace {

[[maybe_unused]] const bool g_editor_installed =
    (SetEditorFactory(&QV::QvrlMirelockView::Create), true);

}  // namespace
