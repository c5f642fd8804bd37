#include "codec/lzma2_encoder.h"

#include <lzma.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "codec/lzma_stream.h"
#include "platform/file.h"

namespace velazip::codec {
namespace {

// Input is taken in pieces small enough for a cancel to take effect soon; the
// output buffer only needs to hold a few chunks (at most 64 KiB plus header each).
constexpr size_t kInputBlockSize = kCancelCheckBytes;
constexpr size_t kOutputBlockSize = 1u << 20;
constexpr size_t kSmallestBlockSize = 64u << 10;

// A history up to this size is loaded into the match finder as a preset (a
// fifth of a second at most); a longer one is encoded as input, in pieces,
// with its output dropped, so that a cancel reaches the load.
constexpr size_t kHistoryLoadedAtOnce = 1u << 20;
constexpr uint32_t kLiteralContextBits = 3;
constexpr uint32_t kWarmUpLiteralContextBits = 0;

// Every setting is spelled out rather than left to the preset, so the stream
// does not change if a library release tunes its presets.
bool FixedEncoderOptions(lzma_options_lzma* options, uint64_t expectedSize) {
  if (lzma_lzma_preset(options, 5)) return false;
  // A match finder sized for the whole dictionary costs some 200 MiB to set
  // up; for an input smaller than that, one that just holds the input finds
  // the same distances at a fraction of the cost.
  options->dict_size = WorkingDictionarySize(expectedSize);
  options->lc = kLiteralContextBits;
  options->lp = 0;
  options->pb = 2;
  options->mode = LZMA_MODE_NORMAL;
  options->nice_len = 32;
  options->mf = LZMA_MF_BT4;
  options->depth = 32;
  return true;
}

// Whether liblzma's result tells of memory it could not have; a failure of
// the encoder has no other reason the caller can name.
bool OutOfMemory(lzma_ret ret) { return ret == LZMA_MEM_ERROR || ret == LZMA_MEMLIMIT_ERROR; }

bool StartEncoder(LzmaStream& stream, lzma_options_lzma* options, bool& outOfMemory) {
  const lzma_filter filters[] = {
      {LZMA_FILTER_LZMA2, options},
      {LZMA_VLI_UNKNOWN, nullptr},
  };
  const lzma_ret ret = lzma_raw_encoder(stream.get(), filters);
  outOfMemory = OutOfMemory(ret);
  return ret == LZMA_OK;
}

bool WriteAll(ByteSink& out, const void* data, size_t size) { return out.Write(data, size) == size; }

// Runs the encoder over the whole source; the stream is already initialised.
bool PumpEncoder(LzmaStream& stream, ByteSource& in, ByteSink& out, uint64_t expectedSize, const CancelFlag* cancel,
                 bool& outOfMemory) {
  // Small inputs get small buffers; one byte more than expected shows the end.
  const size_t inputSize = static_cast<size_t>(std::clamp<uint64_t>(
      expectedSize == kUnknownInputSize ? kInputBlockSize : expectedSize + 1, kSmallestBlockSize, kInputBlockSize));
  std::vector<uint8_t> input(inputSize);
  std::vector<uint8_t> output(std::min(kOutputBlockSize, std::max(inputSize, kSmallestBlockSize)));
  lzma_action action = LZMA_RUN;
  for (;;) {
    if (stream->avail_in == 0 && action == LZMA_RUN) {
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
      size_t delivered = 0;
      if (!in.Read(input.data(), input.size(), &delivered)) return false;
      if (delivered == 0) action = LZMA_FINISH;
      stream->next_in = input.data();
      stream->avail_in = delivered;
    }
    stream->next_out = output.data();
    stream->avail_out = output.size();
    const lzma_ret ret = lzma_code(stream.get(), action);
    const size_t produced = output.size() - stream->avail_out;
    if (produced > 0 && !WriteAll(out, output.data(), produced)) return false;
    if (ret == LZMA_STREAM_END) return true;
    if (ret != LZMA_OK) {
      outOfMemory = OutOfMemory(ret);
      return false;
    }
  }
}

// Feeds size bytes to the encoder in pieces of kCancelCheckBytes, looking at
// cancel before each, then ends with action (a flush or the finish) and
// writes what comes out to out, or drops it when out is null.
bool Feed(LzmaStream& stream, const uint8_t* data, size_t size, lzma_action end, std::vector<uint8_t>& output,
          ByteSink* out, const CancelFlag* cancel, bool& outOfMemory) {
  size_t left = size;
  lzma_action action = LZMA_RUN;
  stream->next_in = data;
  for (;;) {
    if (stream->avail_in == 0 && action == LZMA_RUN) {
      if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return false;
      stream->avail_in = std::min(left, kCancelCheckBytes);
      left -= stream->avail_in;
      if (stream->avail_in == 0) action = end;
    }
    stream->next_out = output.data();
    stream->avail_out = output.size();
    const lzma_ret ret = lzma_code(stream.get(), action);
    const size_t produced = output.size() - stream->avail_out;
    if (out != nullptr && produced > 0 && !WriteAll(*out, output.data(), produced)) return false;
    if (ret == LZMA_STREAM_END) return true;
    if (ret != LZMA_OK) {
      outOfMemory = OutOfMemory(ret);
      return false;
    }
  }
}

bool EncodeStream(ByteSource& in, ByteSink& out, uint64_t* consumed, uint64_t expectedSize, const CancelFlag* cancel,
                  bool& outOfMemory) {
  outOfMemory = false;
  if (consumed != nullptr) *consumed = 0;
  LzmaStream stream;
  lzma_options_lzma options{};
  if (!FixedEncoderOptions(&options, expectedSize) || !StartEncoder(stream, &options, outOfMemory)) return false;

  // The stream is a 16 MiB-dictionary stream whatever the working size.
  const uint8_t property = DictionaryPropertyByte(kEncoderDictionarySize);
  bool ok = false;
  try {
    ok = WriteAll(out, &property, 1) && PumpEncoder(stream, in, out, expectedSize, cancel, outOfMemory);
  } catch (const std::bad_alloc&) {
    ok = false;  // the buffers could not be had; the encoder is freed below
    outOfMemory = true;
  }
  if (consumed != nullptr) *consumed = stream->total_in;
  return ok;
}

// Passes everything on but the last byte it was given, and tells whether
// that byte was the end marker.
class EndMarkerDropper final : public ByteSink {
 public:
  explicit EndMarkerDropper(ByteSink& out) : out_(out) {}
  size_t Write(const void* data, size_t size) override {
    if (size == 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (held_ && !WriteAll(out_, &last_, 1)) return 0;
    if (!WriteAll(out_, bytes, size - 1)) return 0;
    last_ = bytes[size - 1];
    held_ = true;
    return size;
  }
  bool EndedWithMarker() const { return held_ && last_ == 0; }

 private:
  ByteSink& out_;
  uint8_t last_ = 0;
  bool held_ = false;
};

}  // namespace

uint32_t WorkingDictionarySize(uint64_t expectedSize) {
  uint32_t size = 4096;
  while (size < kEncoderDictionarySize && size < expectedSize) size *= 2;
  return size;
}

bool EncodeStreamToLzma2(ByteSource& in, ByteSink& out, uint64_t* consumed, uint64_t expectedSize,
                         const CancelFlag* cancel) {
  bool outOfMemory = false;
  return EncodeStream(in, out, consumed, expectedSize, cancel, outOfMemory);
}

FileEncoding EncodeFileToLzma2(const platform::File& source, platform::File& destination, const CancelFlag* cancel) {
  FileEncoding encoding;
  FileByteSource in(source);
  FileByteSink out(destination);
  const int64_t sourceSize = source.Size();
  bool outOfMemory = false;
  encoding.encoded =
      EncodeStream(in, out, &encoding.consumed, sourceSize < 0 ? kUnknownInputSize : static_cast<uint64_t>(sourceSize),
                   cancel, outOfMemory);
  if (!encoding.encoded) encoding.error = outOfMemory ? ENOMEM : FailureCode(in, out);
  return encoding;
}

bool EncodeLzma2Chunks(const uint8_t* data, size_t historySize, size_t size, ByteSink& out, const CancelFlag* cancel) {
  Lzma2Encoder encoder;
  return encoder.EncodeChunks(data, historySize, size, 0, out, cancel);
}

bool Lzma2Encoder::EncodeChunks(const uint8_t* data, size_t historySize, size_t size, uint32_t dictionarySize,
                                ByteSink& out, const CancelFlag* cancel) {
  outOfMemory_ = false;
  lzma_options_lzma options{};
  if (!FixedEncoderOptions(&options, historySize + size)) return false;
  if (dictionarySize != 0) options.dict_size = dictionarySize;
  dictionarySize_ = options.dict_size;
  const bool warmUp = historySize > kHistoryLoadedAtOnce;
  if (warmUp) {
    // A long history is run through the encoder as input, a piece at a
    // time, so that a cancel reaches it; its output goes. Other properties
    // for that part make the change back reset the state for the data, as
    // a fresh encoder's would be, while the match finder keeps the history.
    options.lc = kWarmUpLiteralContextBits;
  } else {
    // liblzma loads a preset into its match finder in one call that cannot
    // be cancelled; one of up to kHistoryLoadedAtOnce takes a fifth of a second at most.
    options.preset_dict = historySize > 0 ? data - historySize : nullptr;
    options.preset_dict_size = static_cast<uint32_t>(historySize);
  }
  // The stream keeps its coder: liblzma initialises it anew in place.
  if (!StartEncoder(stream_, &options, outOfMemory_)) {
    stream_.End();
    return false;
  }
  bool ok = false;
  try {
    std::vector<uint8_t>& output = output_;
    output.resize(kOutputBlockSize);
    if (warmUp) {
      if (!Feed(stream_, data - historySize, historySize, LZMA_SYNC_FLUSH, output, nullptr, cancel, outOfMemory_)) {
        return false;
      }
      options.lc = kLiteralContextBits;
      const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
      const lzma_ret updated = lzma_filters_update(stream_.get(), filters);
      outOfMemory_ = OutOfMemory(updated);
      if (updated != LZMA_OK) return false;
    }
    // The encoder's own end marker goes: the caller's stream has one, at its end.
    EndMarkerDropper chunks(out);
    ok = Feed(stream_, data, size, LZMA_FINISH, output, &chunks, cancel, outOfMemory_) && chunks.EndedWithMarker();
  } catch (const std::bad_alloc&) {
    ok = false;
    outOfMemory_ = true;
  }
  return ok;
}

uint64_t Lzma2EncoderMemory(uint64_t encoderInput) {
  lzma_options_lzma options{};
  if (FixedEncoderOptions(&options, encoderInput)) {
    // A working dictionary given outright (a segment's) is the input's size.
    options.dict_size = static_cast<uint32_t>(std::clamp<uint64_t>(encoderInput, 4096, kEncoderDictionarySize));
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const uint64_t usage = lzma_raw_encoder_memusage(filters);
    if (usage != UINT64_MAX) return usage;
  }
  // Should the library not say: what bt4 takes, some 11.5 times the dictionary.
  return 12ull * WorkingDictionarySize(encoderInput) + (1u << 20);
}

}  // namespace velazip::codec
