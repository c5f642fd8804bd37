// Packing and unpacking as the exports run them, with what a caller built
// into the library's own program (its tests) may hand a call besides its
// arguments: the faults every file of the call asks and the probes its work
// running ahead reports to. The exports hand none. Not exported.
#pragma once

#include <cstdint>

#include "util/settings.h"
#include "velazip/velazip.h"

namespace velazip {

struct CallSeams {
  const platform::FileFaults* faults = nullptr;
  CallProbes probes;
};

// velazipCompressFolder and velazipDecompressFile with the seams given.
int32_t CompressFolderWith(const CallSeams& seams, const char16_t* folder, const char16_t* archive, int32_t mode,
                           ProgressCallback callback, void* context) noexcept;
int32_t DecompressFileWith(const CallSeams& seams, const char16_t* archive, const char16_t* destination, int32_t mode,
                           ProgressCallback callback, void* context) noexcept;

}  // namespace velazip
