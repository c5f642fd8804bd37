// Follows the chunk headers of an LZMA2 stream that arrives in pieces split
// anywhere, so that a decoder reading the same bytes knows where each chunk's
// data begins and ends, how many bytes of output the chunk announces and
// whether it resets the dictionary. It rejects only what a header alone shows
// to be wrong: control bytes 0x03 to 0x7F, and a first chunk that does not
// reset the dictionary. Whether the chunk data agree with their header is for
// the decoder to find out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velazip::codec {

struct Lzma2ChunkHeader {
  uint8_t control = 0;
  bool isLzma = false;  // false: an uncompressed chunk
  bool resetsDictionary = false;
  uint32_t unpackedSize = 0;  // bytes of output the chunk produces
  uint32_t dataSize = 0;      // bytes of input that follow the header
};

class Lzma2ChunkTracker {
 public:
  enum class State {
    ReadingHeader,  // at a chunk boundary or inside a header
    ReadingData,    // inside a chunk's data; RemainingData() bytes are left
    Finished,       // the end marker 0x00 has been read
    Invalid,        // a header no valid stream holds; nothing more is taken
  };

  State state() const { return state_; }

  // In ReadingHeader: takes bytes up to the end of the current header and
  // returns how many (at least one when size > 0). When the header completes,
  // state() moves to ReadingData, Finished or Invalid and header() describes
  // it. Other states take nothing.
  size_t ReadHeader(const uint8_t* data, size_t size);

  // The most recently completed header.
  const Lzma2ChunkHeader& header() const { return header_; }

  uint32_t RemainingData() const { return remainingData_; }

  // In ReadingData: counts count (at most RemainingData()) bytes of chunk data
  // as read; after the last of them the next header is expected.
  void SkipData(size_t count);

 private:
  size_t HeaderLength(uint8_t control) const;
  void CompleteHeader();

  State state_ = State::ReadingHeader;
  bool dictionaryWasReset_ = false;
  uint8_t headerBytes_[6] = {};
  size_t headerFilled_ = 0;
  size_t headerLength_ = 0;  // known once the control byte is in
  Lzma2ChunkHeader header_;
  uint32_t remainingData_ = 0;
};

}  // namespace velazip::codec
