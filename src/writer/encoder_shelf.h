// The LZMA2 encoders of one packing call, kept between the jobs that use
// them: a job takes one for its file or segment and puts it back, so that
// the next job on that worker re-initialises an encoder whose match finder
// is already in memory instead of building one. The shelf never holds more
// encoders than ever ran at once, and frees them when it goes, with the call.
//
// The packing threads and what guards what: docs/design.md, "Threads".
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/lzma2_encoder.h"
#include "util/thread_annotations.h"

namespace velazip {

class EncoderShelf {
 public:
  // An encoder taken from the shelf, put back when the lease goes.
  class Lease {
   public:
    Lease(EncoderShelf& shelf, std::unique_ptr<codec::Lzma2Encoder> encoder)
        : shelf_(shelf), encoder_(std::move(encoder)) {}
    ~Lease() { shelf_.PutBack(std::move(encoder_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    codec::Lzma2Encoder* get() const { return encoder_.get(); }

   private:
    EncoderShelf& shelf_;
    std::unique_ptr<codec::Lzma2Encoder> encoder_;
  };

  EncoderShelf() = default;
  EncoderShelf(const EncoderShelf&) = delete;
  EncoderShelf& operator=(const EncoderShelf&) = delete;

  // An idle encoder that last worked with dictionarySize if there is one (it
  // needs no new memory), else the one put back last, else a new one.
  Lease Take(uint32_t dictionarySize) EXCLUDES(mutex_);

 private:
  void PutBack(std::unique_ptr<codec::Lzma2Encoder> encoder) EXCLUDES(mutex_);

  Mutex mutex_;
  std::vector<std::unique_ptr<codec::Lzma2Encoder>> idle_ GUARDED_BY(mutex_);
};

inline EncoderShelf::Lease EncoderShelf::Take(uint32_t dictionarySize) {
  std::unique_ptr<codec::Lzma2Encoder> encoder;
  {
    MutexLock lock(mutex_);
    if (!idle_.empty()) {
      auto chosen = idle_.end() - 1;
      for (auto at = idle_.begin(); at != idle_.end(); ++at) {
        if ((*at)->dictionarySize() == dictionarySize) chosen = at;
      }
      encoder = std::move(*chosen);
      idle_.erase(chosen);
    }
  }
  if (!encoder) encoder = std::make_unique<codec::Lzma2Encoder>();
  return Lease(*this, std::move(encoder));
}

inline void EncoderShelf::PutBack(std::unique_ptr<codec::Lzma2Encoder> encoder) {
  if (!encoder) return;
  MutexLock lock(mutex_);
  idle_.push_back(std::move(encoder));
}

}  // namespace velazip
