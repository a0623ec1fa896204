/*
 * Routes each user message to the installed handler, or else to one stderr line "title: text".
 */
#include "platform/ui/message_box.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace platform::ui {
namespace {

std::mutex& HandlerMutex() {
  static std::mutex mutex;
  return mutex;
}

MessageHandler& Handler() {
  static MessageHandler handler;
  return handler;
}

}  // namespace

void ShowMessage(std::string_view text, std::string_view title) {
  // Held while the handler runs, so a handler must not itself call ShowMessage or
  // SetMessageHandler.
  std::lock_guard lock(HandlerMutex());
  if (Handler()) {
    Handler()(text, title);
    return;
  }
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(),
               static_cast<int>(text.size()), text.data());
}

MessageHandler SetMessageHandler(MessageHandler handler) {
  std::lock_guard lock(HandlerMutex());
  return std::exchange(Handler(), std::move(handler));
}

}  // namespace platform::ui
