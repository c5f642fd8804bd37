// The Deflate64 decoder. An input is
//   byte 0    the size of the input pieces (0: all at once)
//   byte 1    the size of the output pieces (0: 64 KiB)
//   the rest  the stream
// The stream is decoded twice: in one piece into 64 KiB output pieces, and in
// the pieces the first two bytes ask for. However it is split, it must give
// the same bytes and end (or be refused) the same way, after the same input;
// no call may take or give more than it was offered room for, or claim
// progress it did not make; an end or a refusal must stay what it is.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/deflate64_decoder.h"

namespace {

using velazip::codec::MakeDeflate64Decoder;
using velazip::codec::MethodDecodeResult;

constexpr size_t kHeaderBytes = 2;
constexpr size_t kWholeOutputPiece = size_t{64} << 10;
// A match can make 65538 bytes of three of its bits' worth: decoding stops
// here, so that a short input cannot keep a run busy.
constexpr size_t kOutputLimit = size_t{4} << 20;

void Fail(const char* what) {
  std::fprintf(stderr, "Deflate64: %s\n", what);
  std::abort();
}

struct Outcome {
  MethodDecodeResult result = MethodDecodeResult::Progress;
  size_t consumed = 0;
  std::vector<uint8_t> output;
  bool limited = false;  // stopped at kOutputLimit
};

Outcome Decode(const uint8_t* stream, size_t size, size_t inPiece, size_t outPiece) {
  Outcome outcome;
  auto decoder = MakeDeflate64Decoder();
  std::vector<uint8_t> piece(outPiece);
  for (;;) {
    if (outcome.output.size() >= kOutputLimit) {
      outcome.limited = true;
      return outcome;
    }
    const size_t offered = std::min(inPiece, size - outcome.consumed);
    size_t consumed = 0;
    size_t produced = 0;
    outcome.result =
        decoder->Decode(stream + outcome.consumed, offered, consumed, piece.data(), piece.size(), produced);
    if (consumed > offered || produced > outPiece) Fail("took or gave more than there was room for");
    outcome.consumed += consumed;
    outcome.output.insert(outcome.output.end(), piece.begin(), piece.begin() + produced);
    if (outcome.result == MethodDecodeResult::OutOfMemory) Fail("out of memory");
    if (outcome.result != MethodDecodeResult::Progress) break;
    if (consumed == 0 && produced == 0) Fail("progress without progress");
  }
  // An end or a refusal stays so, and takes and gives nothing more.
  size_t consumed = 0;
  size_t produced = 0;
  if (decoder->Decode(stream + outcome.consumed, size - outcome.consumed, consumed, piece.data(), piece.size(),
                      produced) != outcome.result ||
      consumed != 0 || produced != 0) {
    Fail("an end or a refusal did not stay");
  }
  return outcome;
}

void Compare(const Outcome& whole, const Outcome& split) {
  const size_t common = std::min(whole.output.size(), split.output.size());
  if (!std::equal(whole.output.begin(), whole.output.begin() + common, split.output.begin())) {
    Fail("the output depends on how the stream is split");
  }
  if (whole.limited || split.limited) return;
  if (whole.result != split.result) Fail("the result depends on how the stream is split");
  if (whole.result == MethodDecodeResult::End &&
      (whole.consumed != split.consumed || whole.output.size() != split.output.size())) {
    Fail("the end depends on how the stream is split");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes) return 0;
  const uint8_t* stream = data + kHeaderBytes;
  const size_t streamSize = size - kHeaderBytes;
  const size_t inPiece = data[0] == 0 ? streamSize + 1 : data[0];
  const size_t outPiece = data[1] == 0 ? kWholeOutputPiece : data[1];
  const Outcome whole = Decode(stream, streamSize, streamSize + 1, kWholeOutputPiece);
  Compare(whole, Decode(stream, streamSize, inPiece, outPiece));
  return 0;
}
