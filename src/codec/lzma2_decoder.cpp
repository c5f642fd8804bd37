#include "codec/lzma2_decoder.h"

#include <algorithm>

#include "codec/lzma2_dictionary.h"

namespace velazip::codec {
namespace {

// The smallest dictionary liblzma accepts.
constexpr uint64_t kMinimumDictionary = LZMA_DICT_SIZE_MIN;

// No match can reach further back than the start of the output, so a window
// the size of the most output the stream may have is always enough; it also
// keeps property byte 40 (4 GiB) from costing 4 GiB of memory.
uint32_t DecoderDictionarySize(uint8_t property, uint64_t outputLimit) {
  const uint64_t bounded = std::clamp(outputLimit, kMinimumDictionary, kLargestDecoderWindow);
  return static_cast<uint32_t>(std::min(DictionarySizeFromProperty(property), bounded));
}

Lzma2Result ResultOf(lzma_ret ret) { return ret == LZMA_MEM_ERROR ? Lzma2Result::MemoryError : Lzma2Result::DataError; }

}  // namespace

bool Lzma2BufferDecoder::Init(const uint8_t* propertyByte, uint8_t* buffer, size_t capacity) {
  if (buffer == nullptr && capacity > 0) {
    Setup(nullptr, 0);
    return false;
  }
  if (!Setup(propertyByte, capacity)) return false;
  buffer_ = buffer;
  return true;
}

bool Lzma2BufferDecoder::InitStream(const uint8_t* propertyByte, uint64_t outputLimit) {
  return Setup(propertyByte, outputLimit);
}

bool Lzma2BufferDecoder::Setup(const uint8_t* propertyByte, uint64_t outputLimit) {
  Release();
  tracker_ = Lzma2ChunkTracker{};
  buffer_ = nullptr;
  outputLimit_ = 0;
  windowSize_ = 0;
  chunkOutputLeft_ = 0;
  decoded_ = 0;
  processedPos_ = 0;
  ranPastLimit_ = false;
  if (propertyByte == nullptr || *propertyByte > kLargestDictionaryProperty) return false;

  lzma_options_lzma options{};
  options.dict_size = DecoderDictionarySize(*propertyByte, outputLimit);
  const lzma_filter filters[] = {
      {LZMA_FILTER_LZMA2, &options},
      {LZMA_VLI_UNKNOWN, nullptr},
  };
  if (lzma_raw_decoder(stream_.get(), filters) != LZMA_OK) {
    stream_.End();
    return false;
  }
  outputLimit_ = outputLimit;
  windowSize_ = options.dict_size;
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
  if (buffer_ == nullptr && outputLimit_ > 0) return Fail(Lzma2Result::DataError);  // not in buffer mode
  size_t room = static_cast<size_t>(outputLimit_ - decoded_);
  return Run(input, inputSize, buffer_ == nullptr ? nullptr : buffer_ + decoded_, &room, status);
}

Lzma2Result Lzma2BufferDecoder::DecodeInto(const uint8_t* input, size_t* inputSize, uint8_t* output, size_t* outputSize,
                                           Lzma2Status* status) {
  if (buffer_ != nullptr) {  // not in stream mode
    if (outputSize != nullptr) *outputSize = 0;
    if (inputSize != nullptr) *inputSize = 0;
    return Fail(Lzma2Result::DataError);
  }
  return Run(input, inputSize, output, outputSize, status);
}

Lzma2Result Lzma2BufferDecoder::Run(const uint8_t* input, size_t* inputSize, uint8_t* output, size_t* outputSize,
                                    Lzma2Status* status) {
  using State = Lzma2ChunkTracker::State;
  Lzma2Status ignored;
  if (status == nullptr) status = &ignored;
  *status = Lzma2Status::NotSpecified;
  if (inputSize == nullptr || outputSize == nullptr) return Fail(Lzma2Result::DataError);
  const size_t offered = *inputSize;
  const size_t room = *outputSize;
  *inputSize = 0;
  *outputSize = 0;
  if (!ready_) return Lzma2Result::DataError;
  if (tracker_.state() == State::Finished) {
    *status = Lzma2Status::FinishedWithMark;
    return Lzma2Result::Ok;
  }
  if ((input == nullptr && offered > 0) || (output == nullptr && room > 0)) return Fail(Lzma2Result::DataError);

  piece_ = output;
  pieceRoom_ = room;
  pieceFilled_ = 0;
  size_t taken = 0;
  Lzma2Result result = Lzma2Result::Ok;
  for (;;) {
    const State state = tracker_.state();
    if (chunkOutputLeft_ > 0 && (state == State::ReadingHeader || taken == offered)) {
      // The bytes in so far may decode to more than has come out (a long
      // match): take it out before the next header, or before asking for more.
      if (pieceFilled_ == pieceRoom_) {
        *status = Lzma2Status::OutputFull;
        break;
      }
      const size_t before = pieceFilled_;
      size_t none = 0;
      const lzma_ret ret = Feed(nullptr, 0, &none);
      if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) {
        result = ResultOf(ret);
        break;
      }
      if (pieceFilled_ > before) continue;
      if (state == State::ReadingHeader) {  // the chunk's data ended short of its output
        result = Lzma2Result::DataError;
        break;
      }
      *status = Lzma2Status::NeedsMoreInput;
      break;
    }
    if (taken == offered) {
      *status = Lzma2Status::NeedsMoreInput;
      break;
    }
    if (state == State::ReadingData && chunkOutputLeft_ > 0 && pieceFilled_ == pieceRoom_) {
      *status = Lzma2Status::OutputFull;
      break;
    }
    // liblzma takes nothing, not even a chunk header, while it has no room
    // for output: a piece that filled up exactly at a chunk's end goes back
    // first. (In buffer mode the buffer is the whole output; full, it fails.)
    if (state == State::ReadingHeader && buffer_ == nullptr && pieceRoom_ > 0 && pieceFilled_ == pieceRoom_) {
      *status = Lzma2Status::OutputFull;
      break;
    }
    size_t used = 0;
    result = state == State::ReadingHeader ? DecodeHeaderBytes(input + taken, offered - taken, &used)
                                           : DecodeChunkData(input + taken, offered - taken, &used);
    taken += used;
    if (result != Lzma2Result::Ok) break;
    if (tracker_.state() == State::Finished) {
      *status = Lzma2Status::FinishedWithMark;
      break;
    }
  }
  *inputSize = taken;
  *outputSize = pieceFilled_;
  piece_ = nullptr;
  pieceRoom_ = 0;
  pieceFilled_ = 0;
  if (result != Lzma2Result::Ok) {
    *status = Lzma2Status::NotSpecified;
    return Fail(result);
  }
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
  if (state == State::ReadingData && tracker_.header().unpackedSize > outputLimit_ - decoded_) {
    ranPastLimit_ = true;
    return Lzma2Result::DataError;  // the chunk's output would not fit
  }

  const lzma_ret ret = Feed(input, headerBytes, consumed);
  const lzma_ret expected = state == State::Finished ? LZMA_STREAM_END : LZMA_OK;
  if (ret != expected) return ret == LZMA_OK || ret == LZMA_STREAM_END ? Lzma2Result::DataError : ResultOf(ret);
  if (*consumed != headerBytes) return Lzma2Result::DataError;
  if (state == State::ReadingData) {
    chunkOutputLeft_ = tracker_.header().unpackedSize;
    // Output of earlier chunks is all out by now; counting restarts with this one.
    if (tracker_.header().resetsDictionary) processedPos_ = 0;
  }
  return Lzma2Result::Ok;
}

// Chunk data are offered no further than the chunk's end, so that the
// tracker and liblzma meet again at the next header.
Lzma2Result Lzma2BufferDecoder::DecodeChunkData(const uint8_t* input, size_t size, size_t* consumed) {
  const size_t piece = std::min<size_t>(size, tracker_.RemainingData());
  const size_t before = pieceFilled_;
  const lzma_ret ret = Feed(input, piece, consumed);
  tracker_.SkipData(*consumed);
  if (ret != LZMA_OK) return ResultOf(ret);  // the end marker cannot lie inside chunk data
  // liblzma had room for output; taking nothing and giving nothing means the
  // data disagree with the header.
  if (*consumed == 0 && pieceFilled_ == before) return Lzma2Result::DataError;
  return Lzma2Result::Ok;
}

lzma_ret Lzma2BufferDecoder::Feed(const uint8_t* input, size_t size, size_t* consumed) {
  const size_t room = pieceRoom_ - pieceFilled_;
  stream_->next_in = input;
  stream_->avail_in = size;
  stream_->next_out = room > 0 ? piece_ + pieceFilled_ : nullptr;
  stream_->avail_out = room;
  const lzma_ret ret = lzma_code(stream_.get(), LZMA_RUN);
  *consumed = size - stream_->avail_in;
  const size_t produced = room - stream_->avail_out;
  pieceFilled_ += produced;
  decoded_ += produced;
  processedPos_ += produced;
  chunkOutputLeft_ -= std::min<uint64_t>(produced, chunkOutputLeft_);
  return ret;
}

}  // namespace velazip::codec
