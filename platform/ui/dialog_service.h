// The dialogs the editor shows a person: a message box, a yes/no question, a text entry and a
// choice from a list.
// One service serves the process: by default a zenity subprocess, started with an argument
// vector (no shell, so no text can become a command); tests install a scripted service that
// answers from a queue and records what was asked. All dialogs are modal: the call returns when
// the person has answered.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class DialogService {
 public:
  virtual ~DialogService() = default;

  virtual void ShowMessage(const std::string& title, const std::string& text) = 0;
  // True for Yes; No, a closed window or nobody to ask answer false.
  virtual bool AskYesNo(const std::string& title, const std::string& text) = 0;
  // The text entered, or none when the person cancelled.
  virtual std::optional<std::string> EnterText(const std::string& title, const std::string& prompt,
                                               const std::string& initial) = 0;
  // The index of the item chosen, or none when the person cancelled or chose nothing.
  virtual std::optional<size_t> ChooseItem(const std::string& title, const std::string& prompt,
                                           const std::vector<std::string>& items) = 0;
};

// The process's service; the zenity one until another is installed.
DialogService& Dialogs();
// Installs `service` (null: back to zenity) and returns the previous one, if one was installed.
std::unique_ptr<DialogService> SetDialogService(std::unique_ptr<DialogService> service);

class ZenityDialogService : public DialogService {
 public:
  // `program` is looked up on PATH.
  explicit ZenityDialogService(std::string program = "zenity") : program_(std::move(program)) {}

  void ShowMessage(const std::string& title, const std::string& text) override;
  bool AskYesNo(const std::string& title, const std::string& text) override;
  std::optional<std::string> EnterText(const std::string& title, const std::string& prompt,
                                       const std::string& initial) override;
  std::optional<size_t> ChooseItem(const std::string& title, const std::string& prompt,
                                   const std::vector<std::string>& items) override;

  // The argument vectors (program first), for the caller to see what is run.
  std::vector<std::string> MessageArguments(const std::string& title,
                                            const std::string& text) const;
  std::vector<std::string> QuestionArguments(const std::string& title,
                                             const std::string& text) const;
  std::vector<std::string> EntryArguments(const std::string& title, const std::string& prompt,
                                          const std::string& initial) const;
  std::vector<std::string> ListArguments(const std::string& title, const std::string& prompt,
                                         const std::vector<std::string>& items) const;

 private:
  std::string program_;
};

// Answers from a queue, in order; a dialog without a queued answer is cancelled (a question
// answered No). Records every
// dialog as "kind|title|prompt|initial or items".
class ScriptedDialogService : public DialogService {
 public:
  void QueueText(std::optional<std::string> answer);
  void QueueChoice(std::optional<size_t> answer);
  void QueueYesNo(bool answer);

  void ShowMessage(const std::string& title, const std::string& text) override;
  bool AskYesNo(const std::string& title, const std::string& text) override;
  std::optional<std::string> EnterText(const std::string& title, const std::string& prompt,
                                       const std::string& initial) override;
  std::optional<size_t> ChooseItem(const std::string& title, const std::string& prompt,
                                   const std::vector<std::string>& items) override;

  std::vector<std::string> Asked() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::string>> texts_;
  std::deque<std::optional<size_t>> choices_;
  std::deque<bool> yesNo_;
  std::vector<std::string> asked_;
};

}  // namespace platform::ui
