// The dialogs the editor shows a person: a message box, an error box, a yes/no question, a text
// entry, a choice from a list, and file choosers for opening and saving; and the hand-over of a
// web address or a folder to the desktop's opener.
// One service serves the process: by default a zenity subprocess, started with an argument
// vector (no shell, so no text can become a command); tests install a scripted service that
// answers from a queue and records what was asked. Under the test harness (MIRELOCK_TEST_MODE=1,
// set by every test binary and inherited by the programs a test starts) nobody is there to
// answer, so the default is a scripted service too. All dialogs are modal: the call returns when
// the person has answered.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

// One entry of a file chooser's filter list: the name shown and its glob pattern.
struct FileFilter {
  std::string name;
  std::string pattern;
};

class DialogService {
 public:
  virtual ~DialogService() = default;

  virtual void ShowMessage(const std::string& title, const std::string& text) = 0;
  // A message with the error icon.
  virtual void ShowError(const std::string& title, const std::string& text) = 0;
  // True for Yes; No, a closed window or nobody to ask answer false.
  virtual bool AskYesNo(const std::string& title, const std::string& text) = 0;
  // The text entered, or none when the person cancelled.
  virtual std::optional<std::string> EnterText(const std::string& title, const std::string& prompt,
                                               const std::string& initial) = 0;
  // The index of the item chosen, or none when the person cancelled or chose nothing.
  virtual std::optional<size_t> ChooseItem(const std::string& title, const std::string& prompt,
                                           const std::vector<std::string>& items) = 0;
  // The path of an existing file, or none when the person cancelled.
  virtual std::optional<std::string> ChooseFileToOpen(const std::string& title,
                                                      const std::vector<FileFilter>& filters) = 0;
  // The path to write, an existing file only once the person agreed to replace it; none when
  // the person cancelled. An empty title leaves the chooser's own; a name typed without an
  // extension gets `default_extension`.
  virtual std::optional<std::string> ChooseFileToSave(const std::string& title,
                                                      const std::vector<FileFilter>& filters,
                                                      const std::string& default_extension) = 0;
  // Opens a web address or an absolute folder path with the desktop's default application and
  // returns without waiting for it. False when the location is refused (empty, or starting with
  // '-', which the opener would read as an option) or no opener could be started.
  virtual bool OpenLocation(const std::string& location) = 0;
};

// True for a location that may be handed to the opener.
bool IsOpenableLocation(const std::string& location);

// While a scope lasts, the dialogs opened on its thread belong to the window `owner` answers
// (an X11 window id, asked when a dialog opens; 0 for none): they are attached to it and modal
// to it, so that they cannot open behind it. Scopes nest.
class DialogOwnerScope {
 public:
  explicit DialogOwnerScope(std::function<unsigned long()> owner);
  ~DialogOwnerScope();
  DialogOwnerScope(const DialogOwnerScope&) = delete;
  DialogOwnerScope& operator=(const DialogOwnerScope&) = delete;

 private:
  friend unsigned long DialogOwner();

  std::function<unsigned long()> owner_;
  DialogOwnerScope* previous_;
};
// The window the dialogs opened now on this thread belong to; 0 for none.
unsigned long DialogOwner();

// The process's service; the default one (zenity, or a scripted one under the test harness)
// until another is installed.
DialogService& Dialogs();
// Installs `service` (null: back to the default) and returns the previous one, if one was
// installed.
std::unique_ptr<DialogService> SetDialogService(std::unique_ptr<DialogService> service);

class ZenityDialogService : public DialogService {
 public:
  // `program` and `opener` are looked up on PATH.
  explicit ZenityDialogService(std::string program = "zenity", std::string opener = "xdg-open")
      : program_(std::move(program)), opener_(std::move(opener)) {}

  void ShowMessage(const std::string& title, const std::string& text) override;
  void ShowError(const std::string& title, const std::string& text) override;
  bool AskYesNo(const std::string& title, const std::string& text) override;
  std::optional<std::string> EnterText(const std::string& title, const std::string& prompt,
                                       const std::string& initial) override;
  std::optional<size_t> ChooseItem(const std::string& title, const std::string& prompt,
                                   const std::vector<std::string>& items) override;
  std::optional<std::string> ChooseFileToOpen(const std::string& title,
                                              const std::vector<FileFilter>& filters) override;
  std::optional<std::string> ChooseFileToSave(const std::string& title,
                                              const std::vector<FileFilter>& filters,
                                              const std::string& default_extension) override;
  // The opener runs detached: it outlives neither a wait of ours nor a zombie.
  bool OpenLocation(const std::string& location) override;

  // The argument vectors (program first), for the caller to see what is run. With a dialog
  // owner on this thread (DialogOwner), the dialogs are attached and modal to it.
  std::vector<std::string> MessageArguments(const std::string& title,
                                            const std::string& text) const;
  std::vector<std::string> QuestionArguments(const std::string& title,
                                             const std::string& text) const;
  std::vector<std::string> EntryArguments(const std::string& title, const std::string& prompt,
                                          const std::string& initial) const;
  std::vector<std::string> ListArguments(const std::string& title, const std::string& prompt,
                                         const std::vector<std::string>& items) const;
  std::vector<std::string> ErrorArguments(const std::string& title, const std::string& text) const;
  std::vector<std::string> OpenFileArguments(const std::string& title,
                                             const std::vector<FileFilter>& filters) const;
  std::vector<std::string> SaveFileArguments(const std::string& title,
                                             const std::vector<FileFilter>& filters) const;
  std::vector<std::string> OpenArguments(const std::string& location) const;
  // The executable OpenLocation starts, as found now; empty when there is none.
  std::string OpenerPath() const;

 private:
  std::string program_;
  std::string opener_;
};

// Answers from a queue, in order; a dialog without a queued answer is cancelled (a question
// answered No). Records every dialog as "kind|title|prompt|initial or items"; file choosers as
// "open|title|filters" and "save|title|filters|extension", the filters as "name:pattern" joined
// by ","; and every opened location as "location|location" (opening succeeds for every openable
// location). An announcing service also writes each entry to standard error, so that a test can
// see the dialogs a program it started asked.
class ScriptedDialogService : public DialogService {
 public:
  explicit ScriptedDialogService(bool announce = false) : announce_(announce) {}

  void QueueText(std::optional<std::string> answer);
  void QueueChoice(std::optional<size_t> answer);
  void QueueYesNo(bool answer);
  // The answer of the next file chooser, open or save.
  void QueueFile(std::optional<std::string> path);

  void ShowMessage(const std::string& title, const std::string& text) override;
  void ShowError(const std::string& title, const std::string& text) override;
  bool AskYesNo(const std::string& title, const std::string& text) override;
  std::optional<std::string> EnterText(const std::string& title, const std::string& prompt,
                                       const std::string& initial) override;
  std::optional<size_t> ChooseItem(const std::string& title, const std::string& prompt,
                                   const std::vector<std::string>& items) override;
  std::optional<std::string> ChooseFileToOpen(const std::string& title,
                                              const std::vector<FileFilter>& filters) override;
  std::optional<std::string> ChooseFileToSave(const std::string& title,
                                              const std::vector<FileFilter>& filters,
                                              const std::string& default_extension) override;
  bool OpenLocation(const std::string& location) override;

  std::vector<std::string> Asked() const;
  // The owner (DialogOwner) of every dialog asked, in order.
  std::vector<unsigned long> Owners() const;

 private:
  // With the mutex held.
  std::optional<std::string> NextFile();
  void Record(std::string entry);

  const bool announce_;
  mutable std::mutex mutex_;
  std::deque<std::optional<std::string>> texts_;
  std::deque<std::optional<size_t>> choices_;
  std::deque<bool> yesNo_;
  std::deque<std::optional<std::string>> files_;
  std::vector<std::string> asked_;
  std::vector<unsigned long> owners_;
};

}  // namespace platform::ui
