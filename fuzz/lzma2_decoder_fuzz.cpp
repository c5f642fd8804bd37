// The LZMA2 decoder adaptor and its chunk tracker. An input is
//   byte 0      the dictionary property byte
//   byte 1      the size of the pieces the stream is fed in (0: all at once)
//   bytes 2, 3  the output capacity in units of 64 bytes (little-endian)
//   the rest    the stream
// The stream is decoded into one buffer, first in one piece and then in the
// pieces byte 1 asks for, and in stream mode, its output taken in pieces
// (also chosen by byte 1) with the capacity as the limit: however it is fed
// and emptied, a stream must decode to the same bytes within the capacity,
// and end (or be refused) the same way. The tracker alone then reads the
// same bytes and must keep to the limits of the format.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/lzma2_chunk_tracker.h"
#include "codec/lzma2_decoder.h"

namespace {

using velazip::codec::Lzma2BufferDecoder;
using velazip::codec::Lzma2ChunkTracker;
using velazip::codec::Lzma2Result;
using velazip::codec::Lzma2Status;

constexpr size_t kHeaderBytes = 4;
constexpr size_t kCapacityUnit = 64;
constexpr size_t kOutputPieces[] = {1, 100, 4096, 64u << 10};  // stream mode, chosen by byte 1

void Fail(const char* what) {
  std::fprintf(stderr, "LZMA2: %s\n", what);
  std::abort();
}

struct Outcome {
  Lzma2Result result = Lzma2Result::Ok;
  Lzma2Status status = Lzma2Status::NotSpecified;
  size_t consumed = 0;
  size_t dicPos = 0;
  uint64_t processedPos = 0;
  std::vector<uint8_t> output;
};

Outcome Decode(uint8_t property, const uint8_t* stream, size_t size, size_t piece, size_t capacity) {
  Outcome outcome;
  outcome.output.assign(capacity, 0);
  Lzma2BufferDecoder decoder;
  if (!decoder.Init(&property, outcome.output.data(), capacity)) Fail("Init refused a valid property byte");
  size_t offset = 0;
  do {
    size_t offered = std::min(piece, size - offset);
    outcome.result = decoder.Decode(stream + offset, &offered, &outcome.status);
    if (offered > std::min(piece, size - offset)) Fail("consumed more than was offered");
    offset += offered;
    if (decoder.dicPos() > capacity) Fail("output beyond the capacity");
  } while (outcome.result == Lzma2Result::Ok && outcome.status == Lzma2Status::NeedsMoreInput && offset < size);
  if (outcome.result == Lzma2Result::Ok && outcome.status == Lzma2Status::FinishedWithMark) {
    size_t more = size - offset;
    Lzma2Status again = Lzma2Status::NotSpecified;
    if (decoder.Decode(stream + offset, &more, &again) != Lzma2Result::Ok || more != 0 ||
        again != Lzma2Status::FinishedWithMark) {
      Fail("a finished stream did not stay finished");
    }
  }
  outcome.consumed = offset;
  outcome.dicPos = decoder.dicPos();
  outcome.processedPos = decoder.processedPos();
  if (outcome.processedPos > outcome.dicPos) Fail("more decoded since the last reset than in all");
  outcome.output.resize(outcome.dicPos);
  return outcome;
}

// Stream mode: the same stream in the same input pieces, its output taken in
// pieces of outputPiece bytes, with the capacity as the limit of all output.
Outcome DecodeStream(uint8_t property, const uint8_t* stream, size_t size, size_t piece, size_t capacity,
                     size_t outputPiece) {
  Outcome outcome;
  Lzma2BufferDecoder decoder;
  if (!decoder.InitStream(&property, capacity)) Fail("InitStream refused a valid property byte");
  std::vector<uint8_t> output(outputPiece);
  size_t offset = 0;
  for (;;) {
    const size_t offer = std::min(piece, size - offset);
    size_t offered = offer;
    size_t written = outputPiece;
    outcome.result = decoder.DecodeInto(stream + offset, &offered, output.data(), &written, &outcome.status);
    if (offered > offer || written > outputPiece) Fail("stream mode took or gave more than there was room for");
    offset += offered;
    outcome.output.insert(outcome.output.end(), output.begin(), output.begin() + written);
    if (outcome.output.size() > capacity) Fail("stream mode gave output beyond its limit");
    if (outcome.result != Lzma2Result::Ok || outcome.status == Lzma2Status::FinishedWithMark) break;
    if (outcome.status == Lzma2Status::OutputFull) {
      if (written != outputPiece) Fail("output full with room left in the piece");
      continue;
    }
    if (outcome.status != Lzma2Status::NeedsMoreInput || offered != offer) Fail("stream mode left input unused");
    if (offset == size) break;
  }
  outcome.consumed = offset;
  outcome.dicPos = decoder.dicPos();
  outcome.processedPos = decoder.processedPos();
  if (outcome.dicPos != outcome.output.size()) Fail("stream mode counted other bytes than it gave");
  return outcome;
}

bool Finished(const Outcome& outcome) {
  return outcome.result == Lzma2Result::Ok && outcome.status == Lzma2Status::FinishedWithMark;
}

// A stream cut short: every byte taken, the end marker still to come. A
// chunk that cannot fit may be refused as soon as its first bytes show it
// (with no room left, at its control byte), so a run that waits and a run
// that refused have not disagreed yet.
bool Waiting(const Outcome& outcome) {
  return outcome.result == Lzma2Result::Ok && outcome.status == Lzma2Status::NeedsMoreInput;
}

// However a stream is fed and its output taken, it decodes to the same bytes
// and ends (or is refused) the same way.
void Compare(const Outcome& whole, const Outcome& other) {
  const size_t common = std::min(whole.output.size(), other.output.size());
  if (!std::equal(whole.output.begin(), whole.output.begin() + common, other.output.begin())) {
    Fail("the output depends on how the stream is fed");
  }
  if (Finished(whole) || Finished(other)) {
    if (whole.result != other.result || whole.status != other.status || whole.consumed != other.consumed ||
        whole.dicPos != other.dicPos || whole.processedPos != other.processedPos) {
      Fail("the end of the stream depends on how it is fed");
    }
  } else if (whole.result != other.result && !Waiting(whole) && !Waiting(other)) {
    Fail("the result depends on how the stream is fed");
  }
}

// The tracker alone, fed in the same pieces: it takes what it says it takes,
// and every header it completes keeps to the sizes LZMA2 can state.
void Track(const uint8_t* stream, size_t size, size_t piece) {
  Lzma2ChunkTracker tracker;
  size_t offset = 0;
  while (offset < size) {
    const size_t offered = std::min(piece, size - offset);
    if (tracker.state() == Lzma2ChunkTracker::State::ReadingHeader) {
      const size_t taken = tracker.ReadHeader(stream + offset, offered);
      if (taken == 0 || taken > offered) Fail("tracker took a wrong number of header bytes");
      offset += taken;
      if (tracker.state() == Lzma2ChunkTracker::State::ReadingData) {
        const auto& header = tracker.header();
        if (header.unpackedSize == 0 || header.dataSize == 0 || header.dataSize > 65536 ||
            header.unpackedSize > (header.isLzma ? (1u << 21) : 65536u) ||
            (!header.isLzma && header.dataSize != header.unpackedSize) ||
            tracker.RemainingData() != header.dataSize) {
          Fail("tracker completed a header no LZMA2 stream can hold");
        }
      }
    } else if (tracker.state() == Lzma2ChunkTracker::State::ReadingData) {
      const size_t count = std::min<size_t>(offered, tracker.RemainingData());
      const uint32_t before = tracker.RemainingData();
      tracker.SkipData(count);
      if (tracker.RemainingData() != 0 && tracker.RemainingData() != before - count) Fail("tracker lost data bytes");
      offset += count;
    } else {
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  const uint8_t property = data[0];
  const size_t piece = data[1] == 0 ? size : data[1];
  const size_t capacity = (size_t{data[2]} | size_t{data[3]} << 8) * kCapacityUnit;
  const uint8_t* stream = data + kHeaderBytes;
  const size_t streamSize = size - kHeaderBytes;

  if (property > 40) {
    std::vector<uint8_t> buffer(1);
    Lzma2BufferDecoder decoder;
    if (decoder.Init(&property, buffer.data(), buffer.size())) Fail("Init took a property byte above 40");
    return 0;
  }
  const Outcome whole = Decode(property, stream, streamSize, std::max<size_t>(streamSize, 1), capacity);
  Compare(whole, Decode(property, stream, streamSize, piece, capacity));
  Compare(whole, DecodeStream(property, stream, streamSize, piece, capacity, kOutputPieces[data[1] % 4]));
  Track(stream, streamSize, piece);
  return 0;
}
