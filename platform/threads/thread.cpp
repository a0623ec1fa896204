#include "platform/threads/thread.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace platform {

namespace {

// The system keeps 16 bytes with the terminator.
constexpr std::size_t kMaxThreadNameLength = 15;

std::atomic<int> abandoned_threads{0};

}  // namespace

struct Thread::State {
  explicit State(std::string thread_name) : name(std::move(thread_name)) {}

  const std::string name;
  AutoResetEvent quit_event;
  std::atomic<bool> quit{false};

  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
  // Set when the owner let the thread go: released on the thread as it ends.
  std::shared_ptr<void> keep;
  bool abandoned = false;
};

Thread::Thread(std::string name, std::chrono::milliseconds stop_warning_after)
    : state_(std::make_shared<State>(std::move(name))), stop_warning_after_(stop_warning_after) {}

Thread::~Thread() {
  if (!handle_.joinable()) return;
  if (handle_.get_id() == std::this_thread::get_id()) {
    // Destroyed by its own function: it cannot join itself, and the state it
    // still touches is shared.
    RequestQuit();
    handle_.detach();
    return;
  }
  Stop();
}

void Thread::Start(std::function<void()> body) {
  if (handle_.joinable())
    throw std::logic_error("Thread '" + state_->name + "' is already running");
  // The quit signal is left as it is: a quit asked for before the start, by a thread that could
  // not know the start was coming, must reach the function.
  {
    std::lock_guard lock(state_->mutex);
    state_->finished = false;
  }
  handle_ = std::thread([state = state_, body = std::move(body)] {
    const std::string short_name = state->name.substr(0, kMaxThreadNameLength);
    pthread_setname_np(pthread_self(), short_name.c_str());
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Thread '%s' ended by an exception: %s\n", state->name.c_str(),
                   e.what());
    } catch (...) {
      std::fprintf(stderr, "Thread '%s' ended by an unknown exception\n", state->name.c_str());
    }
    std::shared_ptr<void> keep;
    bool abandoned = false;
    {
      std::lock_guard lock(state->mutex);
      state->finished = true;
      keep = std::move(state->keep);
      abandoned = state->abandoned;
      state->finished_cv.notify_all();
    }
    // What the owner left to this thread goes with it, outside the lock.
    keep.reset();
    if (abandoned) abandoned_threads.fetch_sub(1);
  });
}

void Thread::Stop() {
  if (!handle_.joinable()) return;
  RequestQuit();
  if (handle_.get_id() == std::this_thread::get_id()) return;

  std::unique_lock lock(state_->mutex);
  const auto finished = [this] { return state_->finished; };
  if (!state_->finished_cv.wait_for(lock, stop_warning_after_, finished)) {
    std::fprintf(stderr, "Thread '%s' did not stop within %lld ms; still waiting\n",
                 state_->name.c_str(), static_cast<long long>(stop_warning_after_.count()));
    state_->finished_cv.wait(lock, finished);
  }
  lock.unlock();
  Joined();
}

bool Thread::StopWithin(std::chrono::milliseconds bound) {
  if (!handle_.joinable()) return true;
  RequestQuit();
  if (handle_.get_id() == std::this_thread::get_id()) return false;
  std::unique_lock lock(state_->mutex);
  if (!state_->finished_cv.wait_for(lock, bound, [this] { return state_->finished; })) {
    std::fprintf(stderr, "Thread '%s' did not stop within %lld ms; left to finish alone\n",
                 state_->name.c_str(), static_cast<long long>(bound.count()));
    return false;
  }
  lock.unlock();
  Joined();
  return true;
}

void Thread::Joined() {
  handle_.join();
  // Ready for a new start; only the owner starts, so no quit asked for it is lost here.
  state_->quit.store(false);
  state_->quit_event.Reset();
}

void Thread::LetGo(std::shared_ptr<void> keep) {
  if (!handle_.joinable()) return;
  RequestQuit();
  std::unique_lock lock(state_->mutex);
  if (state_->finished && handle_.get_id() != std::this_thread::get_id()) {
    // Ended meanwhile: `keep` goes here, as the call returns.
    lock.unlock();
    Joined();
    return;
  }
  state_->keep = std::move(keep);
  state_->abandoned = true;
  abandoned_threads.fetch_add(1);
  // Still under the lock: once the thread can end, `keep` may own this object.
  handle_.detach();
}

int Thread::Abandoned() {
  return abandoned_threads.load();
}

void Thread::RequestQuit() {
  state_->quit.store(true);
  state_->quit_event.Set();
}

bool Thread::QuitRequested() const {
  return state_->quit.load();
}

AutoResetEvent& Thread::QuitEvent() {
  return state_->quit_event;
}

const std::string& Thread::Name() const {
  return state_->name;
}

}  // namespace platform
