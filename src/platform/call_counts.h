// How many system calls of three kinds the library has made, across every
// thread since the process began: examinations of a file (stat, lstat, fstat,
// fstatat), opens (open, openat, opendir, mkdir, mkdirat) and locks (flock).
// Every such call of the library is made here, in the platform layer, through
// the wrappers of platform/counted_calls.h, so that a test can hold the cost
// per entry of a pack or an unpack to a fixed number.
#pragma once

#include <cstdint>

namespace velazip::platform {

struct CallCounts {
  uint64_t examinations = 0;
  uint64_t opens = 0;
  uint64_t locks = 0;
};
CallCounts CountedCalls();

}  // namespace velazip::platform
