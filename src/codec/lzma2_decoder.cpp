#include "codec/lzma2_decoder.h"

#include <algorithm>

#include "codec/lzma2_dictionary.h"

namespace velazip::codec {
namespace {

// The smallest dictionary liblzma accepts.
constexpr size_t kMinimumDictionary = LZMA_DICT_SIZE_MIN;

// No match can reach further back than the start of the output buffer, so a
// dictionary the size of the buffer is always enough; it also keeps property
// byte 40 (4 GiB) from costing 4 GiB of memory.
uint32_t DecoderDictionarySize(uint8_t property, size_t capacity) {
  const uint64_t bounded = std::max<uint64_t>(capacity, kMinimumDictionary);
  return static_cast<uint32_t>(std::min(DictionarySizeFromProperty(property), bounded));
}

Lzma2Result ResultOf(lzma_ret ret) {
  return ret == LZMA_MEM_ERROR ? Lzma2Result::MemoryError : Lzma2Result::DataError;
}

}  // namespace

bool Lzma2BufferDecoder::Init(const uint8_t* propertyByte, uint8_t* buffer, size_t capacity) {
  Release();
  tracker_ = Lzma2ChunkTracker{};
  buffer_ = nullptr;
  capacity_ = 0;
  dicPos_ = 0;
  processedPos_ = 0;
  if (propertyByte == nullptr || *propertyByte > kLargestDictionaryProperty) return false;
  if (buffer == nullptr && capacity > 0) return false;

  lzma_options_lzma options{};
  options.dict_size = DecoderDictionarySize(*propertyByte, capacity);
  const lzma_filter filters[] = {
      {LZMA_FILTER_LZMA2, &options},
      {LZMA_VLI_UNKNOWN, nullptr},
  };
  if (lzma_raw_decoder(stream_.get(), filters) != LZMA_OK) {
    stream_.End();
    return false;
  }
  buffer_ = buffer;
  capacity_ = capacity;
  ready_ = true;
  return true;
}

void Lzma2BufferDecoder::Release() {
  stream_.End();
  ready_ = false;
}

Lzma2Result Lzma2BufferDecoder::Fail(Lzma2Result result) {
  ready_ = false;
  return result;
}

Lzma2Result Lzma2BufferDecoder::Decode(const uint8_t* input, size_t* inputSize, Lzma2Status* status) {
  Lzma2Status ignored;
  if (status == nullptr) status = &ignored;
  *status = Lzma2Status::NotSpecified;
  if (inputSize == nullptr) return Fail(Lzma2Result::DataError);
  const size_t offered = *inputSize;
  *inputSize = 0;
  if (!ready_) return Lzma2Result::DataError;
  if (tracker_.state() == Lzma2ChunkTracker::State::Finished) {
    *status = Lzma2Status::FinishedWithMark;
    return Lzma2Result::Ok;
  }
  if (input == nullptr && offered > 0) return Fail(Lzma2Result::DataError);

  size_t taken = 0;
  while (taken < offered) {
    size_t used = 0;
    const Lzma2Result step = tracker_.state() == Lzma2ChunkTracker::State::ReadingHeader
                                 ? DecodeHeaderBytes(input + taken, offered - taken, &used)
                                 : DecodeChunkData(input + taken, offered - taken, &used);
    taken += used;
    *inputSize = taken;
    if (step != Lzma2Result::Ok) return Fail(step);
    if (tracker_.state() == Lzma2ChunkTracker::State::Finished) {
      *status = Lzma2Status::FinishedWithMark;
      return Lzma2Result::Ok;
    }
  }
  *status = Lzma2Status::NeedsMoreInput;
  return Lzma2Result::Ok;
}

// Header bytes go through the tracker first, so a chunk is judged (and may be
// refused) before liblzma sees the last byte of its header; liblzma then reads
// the same bytes and must agree with the tracker about where the header ends.
Lzma2Result Lzma2BufferDecoder::DecodeHeaderBytes(const uint8_t* input, size_t size, size_t* consumed) {
  using State = Lzma2ChunkTracker::State;
  *consumed = 0;
  const size_t headerBytes = tracker_.ReadHeader(input, size);
  const State state = tracker_.state();
  if (state == State::Invalid) return Lzma2Result::DataError;
  if (state == State::ReadingData && tracker_.header().unpackedSize > capacity_ - dicPos_) {
    return Lzma2Result::DataError;  // the chunk's output would not fit
  }

  const lzma_ret ret = Feed(input, headerBytes, consumed);
  const lzma_ret expected = state == State::Finished ? LZMA_STREAM_END : LZMA_OK;
  if (ret != expected) return ret == LZMA_OK || ret == LZMA_STREAM_END ? Lzma2Result::DataError : ResultOf(ret);
  if (*consumed != headerBytes) return Lzma2Result::DataError;
  // Output of earlier chunks is all out by now; counting restarts with this one.
  if (state == State::ReadingData && tracker_.header().resetsDictionary) processedPos_ = 0;
  return Lzma2Result::Ok;
}

// Chunk data are offered no further than the chunk's end, so that the
// tracker and liblzma meet again at the next header.
Lzma2Result Lzma2BufferDecoder::DecodeChunkData(const uint8_t* input, size_t size, size_t* consumed) {
  const size_t piece = std::min<size_t>(size, tracker_.RemainingData());
  const lzma_ret ret = Feed(input, piece, consumed);
  tracker_.SkipData(*consumed);
  if (ret != LZMA_OK) return ResultOf(ret);  // the end marker cannot lie inside chunk data
  // liblzma has all the room the chunk announced; taking nothing means the
  // data disagree with the header.
  if (*consumed == 0) return Lzma2Result::DataError;
  return Lzma2Result::Ok;
}

lzma_ret Lzma2BufferDecoder::Feed(const uint8_t* input, size_t size, size_t* consumed) {
  const size_t room = capacity_ - dicPos_;
  stream_->next_in = input;
  stream_->avail_in = size;
  stream_->next_out = room > 0 ? buffer_ + dicPos_ : nullptr;
  stream_->avail_out = room;
  const lzma_ret ret = lzma_code(stream_.get(), LZMA_RUN);
  *consumed = size - stream_->avail_in;
  const size_t produced = room - stream_->avail_out;
  dicPos_ += produced;
  processedPos_ += produced;
  return ret;
}

}  // namespace velazip::codec
