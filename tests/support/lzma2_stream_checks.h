// Checks of a packed entry's LZMA2 stream (its property byte first): its
// chunk headers, and its decoding by our decoder and by Python's lzma.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/lzma2_chunk_tracker.h"
#include "codec/lzma2_decoder.h"
#include "support/test_support.h"

namespace velazip::testing {

struct Lzma2Chunk {
  uint8_t control = 0;
  uint64_t start = 0;  // offset of its first output byte
  uint64_t size = 0;   // output bytes
};

struct Lzma2ChunkWalk {
  bool valid = false;              // every header made sense and the end marker came last
  std::vector<Lzma2Chunk> chunks;  // without the end marker
  uint64_t decodedSize = 0;
};

// Follows the chunk headers of a stream that begins with its property byte.
inline Lzma2ChunkWalk WalkChunks(const std::string& stream) {
  Lzma2ChunkWalk walk;
  // Property byte 24 means a dictionary of (2 | 0) << (24 / 2 + 11) bytes, 16 MiB, the size
  // DecodeWithPython passes as well. Any other first byte leaves valid false and the chunks empty.
  if (stream.empty() || static_cast<uint8_t>(stream[0]) != 24) return walk;
  codec::Lzma2ChunkTracker tracker;
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  size_t at = 1;
  while (at < stream.size()) {
    if (tracker.state() == codec::Lzma2ChunkTracker::State::ReadingHeader) {
      at += tracker.ReadHeader(bytes + at, stream.size() - at);
      if (tracker.state() == codec::Lzma2ChunkTracker::State::Invalid) return walk;
      if (tracker.state() == codec::Lzma2ChunkTracker::State::Finished) break;
      if (tracker.state() == codec::Lzma2ChunkTracker::State::ReadingData) {
        // The start is the total before this chunk is added: chunks of 100 and 50 bytes start at 0
        // and 100.
        walk.chunks.push_back({tracker.header().control, walk.decodedSize, tracker.header().unpackedSize});
        walk.decodedSize += tracker.header().unpackedSize;
      }
    } else {
      // Clipped to what is left, so that a stream cut short inside a chunk ends the loop with data
      // still owed, and valid comes out false.
      const size_t data = std::min<size_t>(tracker.RemainingData(), stream.size() - at);
      tracker.SkipData(data);
      at += data;
    }
  }
  // The break above leaves at just past the end marker, so bytes after the marker make the walk
  // invalid.
  walk.valid = tracker.state() == codec::Lzma2ChunkTracker::State::Finished && at == stream.size();
  return walk;
}

// By the LZMA2 control byte, 0x01 resets the dictionary but carries no properties, 0xC0 carries
// properties without that reset, and 0xE0 does both.
inline bool ResetsDictionary(uint8_t control) { return control == 0x01 || control >= 0xE0; }
inline bool CarriesProperties(uint8_t control) { return control >= 0xC0; }

// The stream must hold at least its property byte, since the lengths below are size() - 1. A
// failure comes back as a text in parentheses, which shows up in the caller's comparison.
inline std::string DecodeWithOurDecoder(const std::string& stream, size_t size) {
  codec::Lzma2BufferDecoder decoder;
  std::string output(size, '\0');
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  if (!decoder.Init(bytes, reinterpret_cast<uint8_t*>(output.data()), output.size())) return "(no decoder)";
  // Goes in as the bytes available and comes out as the bytes used, so leftover input counts as a
  // failure.
  size_t consumed = stream.size() - 1;
  codec::Lzma2Status status = codec::Lzma2Status::NotSpecified;
  if (decoder.Decode(bytes + 1, &consumed, &status) != codec::Lzma2Result::Ok ||
      status != codec::Lzma2Status::FinishedWithMark || consumed != stream.size() - 1 || decoder.dicPos() != size) {
    return "(does not decode)";
  }
  return output;
}

// Raw format has no container to name the filter, so the program drops the property byte with
// d[1:] and states the dictionary size itself.
inline std::string DecodeWithPython(const std::string& stream) {
  ScratchFolder scratch;
  WriteFile(scratch / "stream", stream);
  const std::string program =
      "import lzma,sys; d=open(sys.argv[1],'rb').read(); "
      "open(sys.argv[2],'wb').write(lzma.decompress(d[1:], format=lzma.FORMAT_RAW, "
      "filters=[{'id': lzma.FILTER_LZMA2, 'dict_size': 16 << 20}]))";
  const CommandResult run = Run(std::string(VELAZIP_TEST_PYTHON) + " -c \"" + program + "\" " +
                                Quote(scratch / "stream") + " " + Quote(scratch / "decoded"));
  if (run.exitCode != 0) return "(python: " + run.output + ")";
  return ReadFile(scratch / "decoded");
}

}  // namespace velazip::testing
