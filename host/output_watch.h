// Standard output through a pipe and on, unchanged, to where it went before, with every line
// shown to a handler on the way: so that `run` can tell on stderr what the instances only print
// on stdout (an OSC server that cannot listen).
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace host {

class OutputWatch {
 public:
  // The handler runs on the watch's own thread, once per complete line (without its newline).
  // A process without a usable stdout gets no watch, and its output goes on as before.
  using LineHandler = std::function<void(const std::string& line)>;
  explicit OutputWatch(LineHandler onLine);
  // Puts stdout back and passes on what is still in the pipe.
  ~OutputWatch();
  OutputWatch(const OutputWatch&) = delete;
  OutputWatch& operator=(const OutputWatch&) = delete;

 private:
  void Main();
  void Take(const char* bytes, size_t count);

  LineHandler onLine_;
  int saved_ = -1;  // where stdout went before
  int pipe_ = -1;   // the pipe's read end
  int stop_ = -1;   // an eventfd that ends the thread
  std::string line_;
  std::thread thread_;
};

}  // namespace host
