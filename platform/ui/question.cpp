/*
 * Answers yes/no questions through the installed handler or, without one, by spawning a question
 * dialog program and reading its exit status.
 */
#include "platform/ui/question.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

extern char** environ;

namespace platform::ui {
namespace {

std::mutex& HandlerMutex() {
  static std::mutex mutex;
  return mutex;
}

QuestionHandler& Handler() {
  static QuestionHandler handler;
  return handler;
}

// zenity answers Yes with exit code 0, No (or a closed window) with 1.
bool AskZenity(std::string_view text, std::string_view title) {
  std::vector<std::string> args = {"zenity", "--question", "--text=" + std::string(text),
                                   "--title=" + std::string(title)};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH and passes each argument as is, with no shell, so quotes or spaces
  // in the text need no escaping; a failed spawn answers No.
  if (posix_spawnp(&pid, "zenity", nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "%.*s: cannot ask (zenity is not available); answered No\n",
                 static_cast<int>(title.size()), title.data());
    return false;
  }
  int status = 0;
  // The wait is retried only when a signal interrupts it; a child ended by a signal, or with any
  // exit code but 0, counts as No.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool AskYesNo(std::string_view text, std::string_view title) {
  // Held for the whole wait, so questions from several threads are asked one after another, and a
  // handler must not call AskYesNo or SetQuestionHandler.
  std::lock_guard lock(HandlerMutex());
  if (Handler()) return Handler()(text, title);
  return AskZenity(text, title);
}

QuestionHandler SetQuestionHandler(QuestionHandler handler) {
  std::lock_guard lock(HandlerMutex());
  QuestionHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}

}  // namespace platform::ui
