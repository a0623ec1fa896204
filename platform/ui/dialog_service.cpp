#include "platform/ui/dialog_service.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/ui/dialog_attach.h"

extern char** environ;

namespace platform::ui {
namespace {

std::mutex& ServiceMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unique_ptr<DialogService>& InstalledService() {
  static std::unique_ptr<DialogService> service;
  return service;
}

struct ProcessResult {
  bool started = false;
  int exit_code = -1;
  std::string output;
};

// A host may block or ignore signals (to take them through a descriptor, or to survive a closed
// pipe), and a started program would keep both: it could then not be ended by SIGTERM or Ctrl-C,
// and would die on a write to a closed pipe unknowingly. It starts as from a shell instead.
void SignalsAsNew(posix_spawnattr_t& attributes) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t every;
  sigfillset(&every);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &every);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Between fork and exec: the same, with calls that are safe there.
void ResetSignalsInChild() {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &by_default, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs the program with these arguments, no shell between, its standard output collected. With a
// dialog owner, the windows it shows are attached to the owner while it runs.
ProcessResult RunCollectingOutput(const std::vector<std::string>& args) {
  ProcessResult result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  // Watching starts before the program does, so that its first window is seen.
  const std::unique_ptr<DialogWindowAttacher> attacher =
      DialogWindowAttacher::Create(DialogOwner());
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  SignalsAsNew(attributes);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    std::fprintf(stderr, "cannot start %s: %d\n", args[0].c_str(), spawned);
    return result;
  }
  result.started = true;
  if (attacher) attacher->SetProcess(pid);
  char chunk[512];
  for (;;) {
    if (attacher) attacher->HandleEvents();
    pollfd waits[2] = {{fds[0], POLLIN, 0}, {attacher ? attacher->Descriptor() : -1, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[0].revents == 0) continue;
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n > 0) {
      result.output.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Without the status (a host that ignores SIGCHLD has it reaped for it) the answer is unknown,
  // and an unknown answer is no Yes.
  result.exit_code = waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The executable that a program name stands for: a name with a '/' as it is, else the first
// executable of that name in a PATH folder; empty when there is none.
std::string FindExecutable(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
  }
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Starts the program with these arguments, no shell between, as a grandchild that init adopts,
// so that it runs on after us and leaves no zombie; it inherits no descriptor but the standard
// three. Between fork and exec only calls that are safe in a child of a threaded process are
// made; a failed exec sends its errno through a pipe that a successful exec closes. True once the
// program runs.
bool StartDetached(const std::vector<std::string>& args) {
  const std::string executable = FindExecutable(args[0]);
  if (executable.empty()) {
    std::fprintf(stderr, "cannot start %s: not found\n", args[0].c_str());
    return false;
  }
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (child == 0) {
    ::close(fds[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ResetSignalsInChild();
      const int null_input = ::open("/dev/null", O_RDONLY);
      if (null_input >= 0) ::dup2(null_input, STDIN_FILENO);
      // The host's sockets and devices must not live on in what the opener starts (a browser
      // may run for days); closed at exec, so that a failed exec can still report.
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      ::execve(executable.c_str(), argv.data(), environ);
      const int error = errno;
      [[maybe_unused]] const ssize_t written = ::write(fds[1], &error, sizeof error);
      ::_exit(127);
    }
    if (grandchild < 0) {
      const int error = errno;
      [[maybe_unused]] const ssize_t written = ::write(fds[1], &error, sizeof error);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n = 0;
  do {
    n = ::read(fds[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  if (n > 0) {
    std::fprintf(stderr, "cannot start %s: %d\n", args[0].c_str(), error);
    return false;
  }
  return true;
}

// The answer line without its line end.
std::string FirstLine(const std::string& output) {
  return output.substr(0, output.find('\n'));
}

// A chosen path: the whole answer but the line end zenity puts after it, since a file name may
// hold a line break of its own.
std::string ChosenPath(const std::string& output) {
  return output.ends_with('\n') ? output.substr(0, output.size() - 1) : output;
}

// Under the test harness the scripted service answers, announcing what it was asked.
std::unique_ptr<DialogService> DefaultService() {
  const char* test_mode = std::getenv("MIRELOCK_TEST_MODE");
  if (test_mode != nullptr && std::string_view(test_mode) == "1") {
    return std::make_unique<ScriptedDialogService>(true);
  }
  return std::make_unique<ZenityDialogService>();
}

thread_local DialogOwnerScope* current_owner = nullptr;

// The program, then the owner window where there is one.
std::vector<std::string> Start(const std::string& program) {
  std::vector<std::string> args = {program};
  if (const unsigned long owner = DialogOwner(); owner != 0) {
    args.push_back("--attach=" + std::to_string(owner));
    args.push_back("--modal");
  }
  return args;
}

// "--file-filter=NAME | PATTERN", the form zenity splits at the bar.
void AddFileFilters(std::vector<std::string>& args, const std::vector<FileFilter>& filters) {
  for (const FileFilter& filter : filters) {
    args.push_back("--file-filter=" + filter.name + " | " + filter.pattern);
  }
}

std::string DescribeFilters(const std::vector<FileFilter>& filters) {
  std::string text;
  for (size_t i = 0; i < filters.size(); ++i) {
    text += (i > 0 ? "," : "") + filters[i].name + ":" + filters[i].pattern;
  }
  return text;
}

}  // namespace

bool IsOpenableLocation(const std::string& location) {
  return !location.empty() && location[0] != '-' &&
         location.find_first_of(std::string("\0\n", 2)) == std::string::npos;
}

DialogOwnerScope::DialogOwnerScope(std::function<unsigned long()> owner)
    : owner_(std::move(owner)), previous_(std::exchange(current_owner, this)) {}

DialogOwnerScope::~DialogOwnerScope() {
  current_owner = previous_;
}

unsigned long DialogOwner() {
  return current_owner != nullptr && current_owner->owner_ ? current_owner->owner_() : 0;
}

DialogService& Dialogs() {
  std::lock_guard lock(ServiceMutex());
  std::unique_ptr<DialogService>& service = InstalledService();
  if (!service) service = DefaultService();
  return *service;
}

std::unique_ptr<DialogService> SetDialogService(std::unique_ptr<DialogService> service) {
  std::lock_guard lock(ServiceMutex());
  return std::exchange(InstalledService(), std::move(service));
}

// ---- zenity ------------------------------------------------------------------------------------

// Every text goes in the "--option=value" form, so that a text starting with '-' stays a value;
// list items follow "--", so that none is read as an option.
std::vector<std::string> ZenityDialogService::MessageArguments(const std::string& title,
                                                               const std::string& text) const {
  std::vector<std::string> args = Start(program_);
  args.insert(args.end(), {"--info", "--no-markup", "--title=" + title, "--text=" + text});
  return args;
}

std::vector<std::string> ZenityDialogService::QuestionArguments(const std::string& title,
                                                                const std::string& text) const {
  std::vector<std::string> args = Start(program_);
  args.insert(args.end(), {"--question", "--no-markup", "--title=" + title, "--text=" + text});
  return args;
}

std::vector<std::string> ZenityDialogService::EntryArguments(const std::string& title,
                                                             const std::string& prompt,
                                                             const std::string& initial) const {
  std::vector<std::string> args = Start(program_);
  args.insert(args.end(),
              {"--entry", "--title=" + title, "--text=" + prompt, "--entry-text=" + initial});
  return args;
}

std::vector<std::string> ZenityDialogService::ErrorArguments(const std::string& title,
                                                             const std::string& text) const {
  std::vector<std::string> args = Start(program_);
  args.insert(args.end(), {"--error", "--no-markup", "--title=" + title, "--text=" + text});
  return args;
}

std::vector<std::string> ZenityDialogService::OpenFileArguments(
    const std::string& title, const std::vector<FileFilter>& filters) const {
  std::vector<std::string> args = Start(program_);
  args.insert(args.end(), {"--file-selection", "--title=" + title});
  AddFileFilters(args, filters);
  return args;
}

std::vector<std::string> ZenityDialogService::SaveFileArguments(
    const std::string& title, const std::vector<FileFilter>& filters) const {
  std::vector<std::string> args = Start(program_);
  args.insert(args.end(), {"--file-selection", "--save", "--confirm-overwrite"});
  if (!title.empty()) args.push_back("--title=" + title);
  AddFileFilters(args, filters);
  return args;
}

std::vector<std::string> ZenityDialogService::ListArguments(
    const std::string& title, const std::string& prompt,
    const std::vector<std::string>& items) const {
  // A hidden index column answers the row, whatever the names hold.
  std::vector<std::string> args = Start(program_);
  args.insert(args.end(), {"--list", "--title=" + title, "--text=" + prompt, "--column=#",
                           "--column=Device", "--hide-column=1", "--print-column=1", "--"});
  for (size_t i = 0; i < items.size(); ++i) {
    args.push_back(std::to_string(i));
    args.push_back(items[i]);
  }
  return args;
}

std::vector<std::string> ZenityDialogService::OpenArguments(const std::string& location) const {
  return {opener_, location};
}

std::string ZenityDialogService::OpenerPath() const {
  return FindExecutable(opener_);
}

void ZenityDialogService::ShowMessage(const std::string& title, const std::string& text) {
  if (!RunCollectingOutput(MessageArguments(title, text)).started) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  }
}

void ZenityDialogService::ShowError(const std::string& title, const std::string& text) {
  if (!RunCollectingOutput(ErrorArguments(title, text)).started) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  }
}

bool ZenityDialogService::AskYesNo(const std::string& title, const std::string& text) {
  const ProcessResult result = RunCollectingOutput(QuestionArguments(title, text));
  return result.started && result.exit_code == 0;
}

std::optional<std::string> ZenityDialogService::EnterText(const std::string& title,
                                                          const std::string& prompt,
                                                          const std::string& initial) {
  const ProcessResult result = RunCollectingOutput(EntryArguments(title, prompt, initial));
  if (!result.started || result.exit_code != 0) return std::nullopt;
  return FirstLine(result.output);
}

std::optional<size_t> ZenityDialogService::ChooseItem(const std::string& title,
                                                      const std::string& prompt,
                                                      const std::vector<std::string>& items) {
  const ProcessResult result = RunCollectingOutput(ListArguments(title, prompt, items));
  if (!result.started || result.exit_code != 0) return std::nullopt;
  const std::string line = FirstLine(result.output);
  if (line.empty() || line.size() > 9 ||
      line.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const size_t index = std::stoul(line);
  if (index >= items.size()) return std::nullopt;
  return index;
}

std::optional<std::string> ZenityDialogService::ChooseFileToOpen(
    const std::string& title, const std::vector<FileFilter>& filters) {
  const ProcessResult result = RunCollectingOutput(OpenFileArguments(title, filters));
  if (!result.started || result.exit_code != 0) return std::nullopt;
  std::string path = ChosenPath(result.output);
  if (path.empty()) return std::nullopt;
  return path;
}

std::optional<std::string> ZenityDialogService::ChooseFileToSave(
    const std::string& title, const std::vector<FileFilter>& filters,
    const std::string& default_extension) {
  const ProcessResult result = RunCollectingOutput(SaveFileArguments(title, filters));
  if (!result.started || result.exit_code != 0) return std::nullopt;
  std::filesystem::path path = ChosenPath(result.output);
  if (path.empty() || !path.has_filename()) return std::nullopt;
  if (default_extension.empty() || path.has_extension()) return path.string();
  // The chooser confirmed the name as typed; the one with the extension may exist too.
  path += "." + default_extension;
  std::error_code error;
  if (std::filesystem::exists(path, error) &&
      !AskYesNo("Confirm Save As",
                path.filename().string() + " already exists.\nDo you want to replace it?")) {
    return std::nullopt;
  }
  return path.string();
}

bool ZenityDialogService::OpenLocation(const std::string& location) {
  if (!IsOpenableLocation(location)) return false;
  return StartDetached(OpenArguments(location));
}

// ---- scripted -----------------------------------------------------------------------------------

void ScriptedDialogService::QueueText(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  texts_.push_back(std::move(answer));
}

void ScriptedDialogService::QueueChoice(std::optional<size_t> answer) {
  std::lock_guard lock(mutex_);
  choices_.push_back(answer);
}

void ScriptedDialogService::QueueYesNo(bool answer) {
  std::lock_guard lock(mutex_);
  yesNo_.push_back(answer);
}

void ScriptedDialogService::QueueFile(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  files_.push_back(std::move(path));
}

void ScriptedDialogService::ShowMessage(const std::string& title, const std::string& text) {
  std::lock_guard lock(mutex_);
  Record("message|" + title + "|" + text);
}

void ScriptedDialogService::ShowError(const std::string& title, const std::string& text) {
  std::lock_guard lock(mutex_);
  Record("error|" + title + "|" + text);
}

bool ScriptedDialogService::AskYesNo(const std::string& title, const std::string& text) {
  std::lock_guard lock(mutex_);
  Record("question|" + title + "|" + text);
  if (yesNo_.empty()) return false;
  const bool answer = yesNo_.front();
  yesNo_.pop_front();
  return answer;
}

std::optional<std::string> ScriptedDialogService::EnterText(const std::string& title,
                                                            const std::string& prompt,
                                                            const std::string& initial) {
  std::lock_guard lock(mutex_);
  Record("text|" + title + "|" + prompt + "|" + initial);
  if (texts_.empty()) return std::nullopt;
  std::optional<std::string> answer = std::move(texts_.front());
  texts_.pop_front();
  return answer;
}

std::optional<size_t> ScriptedDialogService::ChooseItem(const std::string& title,
                                                        const std::string& prompt,
                                                        const std::vector<std::string>& items) {
  std::lock_guard lock(mutex_);
  std::string entry = "list|" + title + "|" + prompt + "|";
  for (size_t i = 0; i < items.size(); ++i) entry += (i > 0 ? "," : "") + items[i];
  Record(std::move(entry));
  if (choices_.empty()) return std::nullopt;
  const std::optional<size_t> answer = choices_.front();
  choices_.pop_front();
  if (answer && *answer >= items.size()) return std::nullopt;
  return answer;
}

std::optional<std::string> ScriptedDialogService::ChooseFileToOpen(
    const std::string& title, const std::vector<FileFilter>& filters) {
  std::lock_guard lock(mutex_);
  Record("open|" + title + "|" + DescribeFilters(filters));
  return NextFile();
}

std::optional<std::string> ScriptedDialogService::ChooseFileToSave(
    const std::string& title, const std::vector<FileFilter>& filters,
    const std::string& default_extension) {
  std::lock_guard lock(mutex_);
  Record("save|" + title + "|" + DescribeFilters(filters) + "|" + default_extension);
  return NextFile();
}

std::optional<std::string> ScriptedDialogService::NextFile() {
  if (files_.empty()) return std::nullopt;
  std::optional<std::string> answer = std::move(files_.front());
  files_.pop_front();
  return answer;
}

bool ScriptedDialogService::OpenLocation(const std::string& location) {
  std::lock_guard lock(mutex_);
  Record("location|" + location);
  return IsOpenableLocation(location);
}

void ScriptedDialogService::Record(std::string entry) {
  if (announce_)
    std::fprintf(stderr, "Mirelock dialog answered by the script: %s\n", entry.c_str());
  asked_.push_back(std::move(entry));
  owners_.push_back(DialogOwner());
}

std::vector<std::string> ScriptedDialogService::Asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

std::vector<unsigned long> ScriptedDialogService::Owners() const {
  std::lock_guard lock(mutex_);
  return owners_;
}

}  // namespace platform::ui
