// Counts every global operator new of a test binary that links this library, so a test can show
// that code meant for the audio thread allocates nothing.
#pragma once

#include <cstdint>

namespace testsupport {

// Allocations made so far by the calling thread, and by all threads.
int64_t ThreadAllocations();
int64_t TotalAllocations();

// Allocations of the calling thread since construction.
class AllocationScope {
 public:
  AllocationScope() : start_(ThreadAllocations()) {}
  int64_t Count() const { return ThreadAllocations() - start_; }

 private:
  int64_t start_;
};

}  // namespace testsupport
