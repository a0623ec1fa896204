// Messages the editor shows the user ("Unable to load font", a failed GL set-up). They go to a
// handler that the editor shell installs; without one each message is one line on stderr, so a
// render thread never blocks on a dialog and tests can watch what was reported.
#pragma once

#include <functional>
#include <string_view>

namespace platform::ui {

using MessageHandler = std::function<void(std::string_view text, std::string_view title)>;

// Safe from any thread. Handlers run on the reporting thread, one at a time.
void ShowMessage(std::string_view text, std::string_view title);

// Replaces the handler (empty: back to stderr) and returns the previous one.
MessageHandler SetMessageHandler(MessageHandler handler);

}  // namespace platform::ui
