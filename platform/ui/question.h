// Yes/no questions to the user ("Remove All Mappings"). A person is asked through zenity, run
// by argument vector; tests install a handler that answers for them. When nobody can be asked
// (no zenity, no display) the answer is No, so nothing is done on a guess.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform::ui {

using QuestionHandler = std::function<bool(std::string_view text, std::string_view title)>;

// Blocks until answered; true for Yes. Any thread, one question at a time.
bool AskYesNo(std::string_view text, std::string_view title);

// Replaces the handler (empty: back to zenity) and returns the previous one.
QuestionHandler SetQuestionHandler(QuestionHandler handler);

}  // namespace platform::ui
