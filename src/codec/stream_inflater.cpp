#include "codec/stream_inflater.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <limits>
#include <new>

namespace velazip::codec {

StreamInflater::StreamInflater() : state_(new (std::nothrow) inflate_state) {
  if (!state_) return;
  isal_inflate_init(state_.get());
  state_->crc_flag = ISAL_DEFLATE;  // raw deflate, no checksum of its own
}

StreamInflater::~StreamInflater() = default;

InflateResult StreamInflater::Inflate(const uint8_t* input, size_t inputSize, size_t& consumed, uint8_t* output,
                                      size_t outputSize, size_t& produced) {
  consumed = 0;
  produced = 0;
  if (!state_ || damaged_) return InflateResult::Damaged;
  if (state_->block_state == ISAL_BLOCK_FINISH) return InflateResult::End;
  // ISA-L counts in 32 bits; a caller's larger piece is taken in part.
  constexpr size_t kMostPerCall = std::numeric_limits<uint32_t>::max();
  const auto given = static_cast<uint32_t>(std::min(inputSize, kMostPerCall));
  const auto room = static_cast<uint32_t>(std::min(outputSize, kMostPerCall));
  // ISA-L reads its input through a non-const pointer but does not write it.
  state_->next_in = const_cast<uint8_t*>(input);
  state_->avail_in = given;
  state_->next_out = output;
  state_->avail_out = room;
  const int result = isal_inflate(state_.get());
  consumed = given - state_->avail_in;
  produced = room - state_->avail_out;
  if (result < 0) {
    damaged_ = true;
    return InflateResult::Damaged;
  }
  return state_->block_state == ISAL_BLOCK_FINISH ? InflateResult::End : InflateResult::Progress;
}

}  // namespace velazip::codec
