// Runs a program with arguments (no shell), collecting its output and exit code.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int exitCode = -1;  // -1 when the program could not run or was killed by a signal
  std::string out;
  std::string err;
  long maxResidentKiB = 0;  // the program's peak resident memory
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = "");

// What a program printed, a line each (without the line ends).
std::vector<std::string> Lines(const std::string& text);

// The first executable of that name on PATH; empty when there is none.
std::string ProgramOnPath(const std::string& program);

}  // namespace testsupport
