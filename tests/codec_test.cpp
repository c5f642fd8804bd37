// LZMA2 codec adaptors: the dictionary property byte, the encoder's stream
// layout and its file handling, and the buffer decoder's outcomes. Streams
// made by the encoder are checked with Python's lzma module, a decoder we did
// not write.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/lzma2_decoder.h"
#include "codec/lzma2_encoder.h"
#include "platform/file.h"
#include "support/test_support.h"
#include "util/string_utils.h"
#include "writer/source_encoding.h"

namespace velazip::codec {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testing::ScratchFolder;

// Property 24 stands for 2 << (24 / 2 + 11) = 16 MiB. The encoder tests expect this byte first in
// the output, and the decoder tests hand it to Init on its own because their streams start at the
// first chunk.
constexpr uint8_t kProperty16MiB = 0x18;

// ---------------------------------------------------------------- test data

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes RandomBytes(size_t size, uint32_t seed) { return AsBytes(testing::RandomBytes(size, seed)); }

// Text of words drawn at random from a small vocabulary: it compresses, but
// not so well that a chunk's 2 MiB input limit is reached before its 64 KiB
// output limit.
Bytes WordText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"folder ", "archive ", "entry ", "packed ", "stream ", "chunk ",
                                       "size ",   "byte ",    "zip ",   "tree ",   "name ",   "data\n"};
  // The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same text with every
  // library. A standard distribution in place of the plain remainder would lose that, as its
  // results differ between libraries.
  std::mt19937 generator(seed);
  Bytes bytes;
  // The loop may run past size by part of a word. The longest word has 8 characters, so the
  // overshoot is at most 7 bytes and the 16 spare bytes keep the vector from growing again.
  bytes.reserve(size + 16);
  while (bytes.size() < size) {
    const std::string word = kWords[generator() % std::size(kWords)];
    bytes.insert(bytes.end(), word.begin(), word.end());
  }
  // Cuts the last word so that the length is exact; the tests compare it with the encoder's count
  // of consumed bytes.
  bytes.resize(size);
  return bytes;
}

Bytes Concatenate(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// ------------------------------------------------------------ memory streams

class MemorySource final : public ByteSource {
 public:
  // Keeps a reference, not a copy: the bytes must outlive the source and must not change while it
  // is being read.
  explicit MemorySource(const Bytes& data) : data_(data) {}
  bool Read(void* buffer, size_t wanted, size_t* delivered) override {
    // At the end of the data count becomes 0, and the call still returns true. Zero delivered
    // bytes are thus the end of input, while false is left for read errors. position_ cannot pass
    // the size, so the subtraction does not wrap.
    const size_t count = std::min(wanted, data_.size() - position_);
    std::copy_n(data_.begin() + static_cast<ptrdiff_t>(position_), count, static_cast<uint8_t*>(buffer));
    position_ += count;
    *delivered = count;
    return true;
  }

 private:
  const Bytes& data_;
  size_t position_ = 0;
};

// Collects what the encoder writes. Write takes the whole size each time, so a failed encode in a
// test that uses this sink does not come from a short write.
class MemorySink final : public ByteSink {
 public:
  size_t Write(const void* data, size_t size) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    data_.insert(data_.end(), bytes, bytes + size);
    return size;
  }
  const Bytes& data() const { return data_; }

 private:
  Bytes data_;
};

// Returns the complete encoded form: the property byte, the chunks and the end marker. Callers
// that feed a decoder must take off the first byte themselves and pass it as the property. A
// failed encode is recorded as a test failure, but whatever was written is still returned.
Bytes Encode(const Bytes& source, uint64_t* consumed = nullptr) {
  MemorySource in(source);
  MemorySink out;
  uint64_t taken = 0;
  EXPECT_TRUE(EncodeStreamToLzma2(in, out, &taken));
  if (consumed != nullptr) *consumed = taken;
  return out.data();
}

// ------------------------------------------------------------- chunk walking

struct Chunk {
  uint8_t control = 0;
  // Bytes this chunk adds to the output. For an uncompressed chunk it equals dataSize.
  uint32_t unpackedSize = 0;
  uint32_t dataSize = 0;  // bytes after the header
};

// An uncompressed chunk resets the dictionary with control 0x01. In an LZMA chunk bits 5 and 6
// hold the reset mode, and only mode 3 includes the dictionary: 0xE0 >> 5 is 7, and 7 & 3 is 3,
// whereas 0xC0 gives 2, which renews the properties but keeps the dictionary.
bool ResetsDictionary(uint8_t control) { return control == 0x01 || (control >= 0x80 && ((control >> 5) & 3) == 3); }

// Splits a whole encoded file (property byte first) into its chunks. Fails
// the test unless the headers lead exactly to a final end marker.
std::vector<Chunk> WalkChunks(const Bytes& encoded) {
  std::vector<Chunk> chunks;
  // Starts after the property byte, which belongs to no chunk.
  size_t at = 1;
  while (at < encoded.size()) {
    const uint8_t control = encoded[at];
    if (control == 0x00) {
      // The marker has to be the very last byte. Returning here is the one way out of the function
      // that adds no failure for a missing marker.
      EXPECT_EQ(at + 1, encoded.size()) << "bytes after the end marker";
      return chunks;
    }
    // Controls 0x03 to 0x7F are not defined in LZMA2, so no header length can be derived from them
    // and the walk ends in the failure below.
    if (control > 0x02 && control < 0x80) break;
    // An uncompressed header is the control byte and a two-byte size. An LZMA header has a second
    // two-byte size, which makes 5, and one more byte for new properties when the reset mode is 2
    // or 3. So 0x80 has 5 bytes and 0xE0 has 6.
    const size_t headerSize = control < 0x80 ? 3 : (((control >> 5) & 3) >= 2 ? 6 : 5);
    // Keeps the reads of the size bytes below inside the buffer when the file ends within a
    // header.
    if (at + headerSize > encoded.size()) break;
    Chunk chunk;
    chunk.control = control;
    // Sizes are stored high byte first and less one: 0x00 0x00 means 1 byte and 0xFF 0xFF means
    // 65536. A chunk therefore cannot be empty.
    const uint32_t sizeField = (uint32_t{encoded[at + 1]} << 8 | encoded[at + 2]) + 1;
    if (control < 0x80) {
      chunk.unpackedSize = chunk.dataSize = sizeField;
    } else {
      // The low five bits of the control byte are bits 16 to 20 of the unpacked size. Control 0xE1
      // with two zero bytes gives 0x10000 + 1 = 65537, and the largest value is 2 MiB.
      chunk.unpackedSize = ((control & 0x1Fu) << 16) + sizeField;
      chunk.dataSize = (uint32_t{encoded[at + 3]} << 8 | encoded[at + 4]) + 1;
    }
    chunks.push_back(chunk);
    // A data size that points past the end makes the loop stop, and one that ends exactly at the
    // end does too. Both reach the failure below, since no marker was met.
    at += headerSize + chunk.dataSize;
  }
  ADD_FAILURE() << "the chunk headers do not lead to an end marker";
  return chunks;
}

uint64_t TotalUnpacked(const std::vector<Chunk>& chunks) {
  uint64_t total = 0;
  for (const Chunk& chunk : chunks) total += chunk.unpackedSize;
  return total;
}

// ------------------------------------------------------------------- files

void WriteFile(const fs::path& path, const Bytes& data) { testing::WriteFile(path, AsString(data)); }
Bytes ReadFile(const fs::path& path) { return AsBytes(testing::ReadFile(path)); }

// Python decodes each encoded file after its property byte and compares the
// result with its source; the exit status says whether all matched.
void ExpectPythonDecodesToSources(const std::vector<std::pair<fs::path, fs::path>>& encodedAndSource) {
  // The script stands in single quotes for the shell, so it must contain none itself. A raw stream
  // carries no dictionary size, which is why the filter names one; it has to be at least as large
  // as the encoder's 16 MiB. sys.exit with a text prints it and gives exit status 1.
  std::string command = testing::Quote(VELAZIP_TEST_PYTHON) +
                        " -c '"
                        "import lzma, sys\n"
                        "args = sys.argv[1:]\n"
                        "for encoded, source in zip(args[0::2], args[1::2]):\n"
                        "    data = open(encoded, \"rb\").read()\n"
                        "    out = lzma.decompress(data[1:], format=lzma.FORMAT_RAW,\n"
                        "                          filters=[{\"id\": lzma.FILTER_LZMA2, \"dict_size\": 16 << 20}])\n"
                        "    if out != open(source, \"rb\").read(): sys.exit(\"differs: \" + source)\n"
                        "'";
  // The order matters: the script takes the even arguments as encoded files and the odd ones as
  // their sources.
  for (const auto& [encoded, source] : encodedAndSource) {
    command.append(" ").append(testing::Quote(encoded));
    command.append(" ").append(testing::Quote(source));
  }
  const testing::CommandResult result = testing::Run(command);
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

// Encodes the source into a new private file at destination, as the packed
// writer's job does where temporary files must have a name: the source is
// only read, and an existing destination is refused and left alone.
// faults, when given, are asked by both files.
bool EncodeFile(const fs::path& source, const fs::path& destination, uint64_t* consumed = nullptr,
                const platform::FileFaults* faults = nullptr) {
  const platform::File in = platform::File::Open(testing::U16(source), platform::FileAccess::Read,
                                                 platform::FileCreation::OpenExisting, 0, faults);
  // Returning before the destination is opened means that a missing source leaves no new file
  // behind, which a test below checks.
  if (!in.IsOpen()) return false;
  platform::File out = platform::File::Open(testing::U16(destination), platform::FileAccess::Write,
                                            platform::FileCreation::CreateNewPrivate, 0, faults);
  if (!out.IsOpen()) return false;
  const FileEncoding encoding = EncodeFileToLzma2(in, out);
  // Set even when the encoding failed, but left untouched when one of the two files could not be
  // opened.
  if (consumed != nullptr) *consumed = encoding.consumed;
  // Close comes first in the condition so that it runs after a failed encoding too. With the
  // operands swapped, the short circuit would skip it, and a failing close after a good encoding
  // must also count as failure.
  return out.Close() && encoding.encoded;
}

// True when nothing holds the file open for writing any more.
bool CanLockExclusively(const fs::path& path) {
  // The File is a temporary that is destroyed at the end of the statement, so the check itself
  // holds nothing afterwards. The path must exist: a missing file gives false as well.
  return platform::File::Open(testing::U16(path), platform::FileAccess::ReadWrite, platform::FileCreation::OpenExisting)
      .IsOpen();
}

// ===================================================== dictionary property

TEST(Lzma2DictionaryTest, PropertyByteIsSmallestSizeThatHoldsTheDictionary) {
  // Property p stands for (2 | (p & 1)) << (p / 2 + 11), so sizes alternate between 2 and 3 times
  // a power of two: 4096, 6144, 8192, 12288. The pairs around a boundary show the rounding up:
  // 6144 still fits property 1, while 6145 needs property 2. Above 3 GiB only 40 is left, which
  // means 4 GiB less one byte.
  const struct {
    uint32_t dictionarySize;
    uint8_t property;
  } cases[] = {
      {0, 0},
      {4096, 0},
      {4097, 1},
      {6144, 1},
      {6145, 2},
      {8192, 2},
      {12288, 3},
      {16u << 20, 24},
      {(16u << 20) + 1, 25},
      {3u << 30, 39},
      {(3u << 30) + 1, 40},
      {0xFFFFFFFFu, 40},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DictionaryPropertyByte(c.dictionarySize), c.property) << "size " << c.dictionarySize;
  }
}

TEST(Lzma2DictionaryTest, SizeFromPropertyInvertsThePropertyByte) {
  EXPECT_EQ(DictionarySizeFromProperty(0), 4096u);
  EXPECT_EQ(DictionarySizeFromProperty(1), 6144u);
  EXPECT_EQ(DictionarySizeFromProperty(24), 16u << 20);
  EXPECT_EQ(DictionarySizeFromProperty(39), 3u << 30);
  EXPECT_EQ(DictionarySizeFromProperty(40), 0xFFFFFFFFu);
  // Properties above 40 are not valid, and 0 is the answer for them, as no valid property stands
  // for a size of 0.
  EXPECT_EQ(DictionarySizeFromProperty(41), 0u);
  // The round trip holds in this direction only. A size between two steps is rounded up: 4097
  // gives property 1, which gives back 6144.
  for (uint8_t property = 0; property <= 40; ++property) {
    EXPECT_EQ(DictionaryPropertyByte(static_cast<uint32_t>(DictionarySizeFromProperty(property))), property);
  }
}

// ============================================================== the encoder

TEST(Lzma2EncoderTest, EmptySourceGivesPropertyByteAndEndMarkerOnly) {
  // Starts at a value other than the expected 0, so a count that was not stored would be noticed.
  uint64_t consumed = 99;
  EXPECT_EQ(Encode({}, &consumed), (Bytes{kProperty16MiB, 0x00}));
  EXPECT_EQ(consumed, 0u);
}

TEST(Lzma2EncoderTest, ChunkLayoutHasOneDictionaryResetAtTheStart) {
  // The minimum counts follow from the 64 KiB limit on a chunk's data and the 2 MiB limit on its
  // output. 300,000 random bytes do not shrink and need 300,000 / 65,536, rounded up to 5 chunks;
  // 2,500,000 bytes of text exceed 2,097,152 and need 2; the 200,000 random bytes of the last case
  // need 4 by themselves.
  const struct {
    const char* name;
    Bytes source;
    bool uncompressedOnly;
    size_t minimumChunks;
  } cases[] = {
      {"random", RandomBytes(300'000, 1), true, 5},
      {"text over 2 MiB", WordText(2'500'000, 2), false, 2},
      {"random then text", Concatenate({RandomBytes(200'000, 3), WordText(100'000, 4)}), false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t consumed = 0;
    const Bytes encoded = Encode(c.source, &consumed);
    EXPECT_EQ(consumed, c.source.size());
    // Must stop the test rather than just record a failure, since the first byte is read next. The
    // check of the chunk count below protects chunks[0] in the same way.
    ASSERT_GE(encoded.size(), 2u);
    EXPECT_EQ(encoded[0], kProperty16MiB);
    const std::vector<Chunk> chunks = WalkChunks(encoded);
    ASSERT_GE(chunks.size(), c.minimumChunks);
    EXPECT_EQ(TotalUnpacked(chunks), c.source.size());
    // A decoder starts without a dictionary, so the first chunk has to reset it. A later reset
    // would throw away the history that matches can refer to and cost compression.
    EXPECT_TRUE(ResetsDictionary(chunks[0].control));
    for (size_t i = 1; i < chunks.size(); ++i) {
      EXPECT_FALSE(ResetsDictionary(chunks[i].control)) << "chunk " << i;
    }
    for (const Chunk& chunk : chunks) {
      if (c.uncompressedOnly) {
        EXPECT_LE(chunk.control, 0x02);
      }
      if (chunk.control < 0x80) {
        EXPECT_LE(chunk.dataSize, 65536u);
      }
    }
    if (c.uncompressedOnly) {
      // Control 0x01 is the uncompressed form that resets the dictionary; the chunks after it must
      // use 0x02.
      EXPECT_EQ(chunks[0].control, 0x01);
    }
  }
}

TEST(Lzma2EncoderTest, EncodedFilesDecodeWithPythonToTheirSources) {
  ScratchFolder folder;
  const struct {
    const char* name;
    Bytes source;
  } cases[] = {
      {"leer.bin", {}},
      {"Grüße – 文字.txt", WordText(70'000, 5)},
      {"zufall ß.bin", RandomBytes(150'000, 6)},
      {"mixed.bin", Concatenate({WordText(2'200'000, 7), RandomBytes(100'000, 8)})},
  };
  // Collected over all cases so that Python is started once, after the loop. The files have to
  // stay in the scratch folder until then.
  std::vector<std::pair<fs::path, fs::path>> pairs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = folder / c.name;
    const fs::path encoded = folder / (std::string(c.name) + ".lzma2");
    WriteFile(source, c.source);
    uint64_t consumed = 99;
    // The destination must not exist yet, because EncodeFile creates it as new; each case
    // therefore has a name of its own. Without an encoded file the checks below would have nothing
    // to read, hence the assertion that stops.
    ASSERT_TRUE(EncodeFile(source, encoded, &consumed));
    EXPECT_EQ(consumed, c.source.size());
    const Bytes data = ReadFile(encoded);
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data[0], kProperty16MiB);
    EXPECT_EQ(TotalUnpacked(WalkChunks(data)), c.source.size());
    // Private means mode 0600: the group and others get no access to the packed data.
    EXPECT_EQ(fs::status(encoded).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    if (c.source.empty()) {
      EXPECT_EQ(data, (Bytes{kProperty16MiB, 0x00}));
    }
    pairs.emplace_back(encoded, source);
  }
  ExpectPythonDecodesToSources(pairs);
}

TEST(Lzma2EncoderTest, FilesThatCannotBeOpenedGiveFalseAndCloseTheSource) {
  ScratchFolder folder;
  const fs::path source = folder / "source.txt";
  const fs::path existing = folder / "existing.lzma2";
  WriteFile(source, WordText(1000, 9));
  WriteFile(existing, {1, 2, 3});

  EXPECT_FALSE(EncodeFile(folder / "missing.txt", folder / "a.lzma2", nullptr));
  EXPECT_FALSE(fs::exists(folder / "a.lzma2"));

  {
    // Another writer's lock does not keep the source from being read.
    const platform::File holder = platform::File::Open(testing::U16(source), platform::FileAccess::ReadWrite,
                                                       platform::FileCreation::OpenExisting);
    ASSERT_TRUE(holder.IsOpen());
    EXPECT_TRUE(EncodeFile(source, folder / "b.lzma2", nullptr));
  }

  // The destination is a new private file: an existing one is left alone.
  EXPECT_FALSE(EncodeFile(source, existing, nullptr));
  EXPECT_EQ(ReadFile(existing), (Bytes{1, 2, 3}));
  // In the refused call the source had already been opened when the destination failed. Being able
  // to lock it shows that this path closed it again.
  EXPECT_TRUE(CanLockExclusively(source));

  EXPECT_FALSE(EncodeFile(source, folder / "no/such/folder.lzma2", nullptr));
  EXPECT_TRUE(CanLockExclusively(source));
}

// Fails the n-th system call of one kind; counts are reset per case.
std::atomic<platform::FileOperation> g_failingOperation{platform::FileOperation::Read};
// Both values are globals because FailNthCall is handed over as a plain function and carries no
// state. They are atomic, so the hook may run on another thread than the one that armed it.
std::atomic<int> g_callsBeforeFault{0};

// Returning true with an error code makes the system call count as failed; false lets it go ahead.
// Calls of other kinds are passed over and do not count down.
bool FailNthCall(platform::FileOperation operation, size_t, int* errorCode) {
  if (operation != g_failingOperation.load()) return false;
  // fetch_sub gives the value before the subtraction. Armed with 1, the first call sees 1 and
  // passes, and the second sees 0 and fails. Later calls see negative values and fail too, so the
  // fault lasts until the hook is armed again.
  if (g_callsBeforeFault.fetch_sub(1) > 0) return false;
  *errorCode = EIO;
  return true;
}

// Arms FailNthCall: the operation's call after callsBeforeFault of them fails.
testing::FileFaultHook FailingNthCall(platform::FileOperation operation, int callsBeforeFault) {
  g_failingOperation = operation;
  g_callsBeforeFault = callsBeforeFault;
  return &FailNthCall;
}

TEST(Lzma2EncoderTest, ReadOrWriteFaultsGiveFalse) {
  ScratchFolder folder;
  const fs::path source = folder / "source.bin";
  // More than one 4 MiB read, so the second read fails part way through.
  WriteFile(source, Concatenate({RandomBytes(4u << 20, 10), WordText(1u << 20, 11)}));
  // callsBeforeFault counts the calls that succeed first. With 0 the first write fails, which is
  // the one for the property byte; with 2 the third write fails.
  const struct {
    const char* name;
    platform::FileOperation operation;
    int callsBeforeFault;
  } cases[] = {
      {"second read", platform::FileOperation::Read, 1},
      {"property byte write", platform::FileOperation::Write, 0},
      {"later write", platform::FileOperation::Write, 2},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs a fresh name. A failed encoding leaves its file behind, and the next case
    // would be refused for that existing file instead of failing through the injected fault.
    const fs::path destination = folder / ("out" + std::to_string(index++));
    {
      // The inner block ends the hook's life before the lock checks below, which open files
      // themselves.
      const testing::HookedFaults fault(FailingNthCall(c.operation, c.callsBeforeFault));
      EXPECT_FALSE(EncodeFile(source, destination, nullptr, &fault));
    }
    EXPECT_TRUE(CanLockExclusively(source));
    // The failed encoding must have closed its destination. The check opens an existing file only,
    // so it also shows that EncodeFile does not remove the partial output.
    EXPECT_TRUE(CanLockExclusively(destination));
  }
}

// Delivers bytes without end, and sets the encoder's cancel flag once it has
// delivered cancelAfter of them.
class CancellingSource final : public ByteSource {
 public:
  CancellingSource(CancelFlag& cancel, uint64_t cancelAfter) : cancel_(cancel), cancelAfter_(cancelAfter) {
    // With 0 the flag is already set before the encoder's first read, a case that Read could not
    // produce.
    if (cancelAfter == 0) cancel_ = true;
  }
  bool Read(void* buffer, size_t wanted, size_t* delivered) override {
    // Each call fills its block with one value taken from the running count. The source reports no
    // end, so only cancelling can finish the encoding.
    std::memset(buffer, static_cast<int>(delivered_ & 0x7F), wanted);
    *delivered = wanted;
    delivered_ += wanted;
    if (delivered_ >= cancelAfter_) cancel_ = true;
    return true;
  }
  uint64_t delivered() const { return delivered_; }

 private:
  CancelFlag& cancel_;
  uint64_t cancelAfter_;
  uint64_t delivered_ = 0;
};

TEST(Lzma2EncoderTest, CancelledEncoderStopsWithinOneCheckOfInput) {
  for (const uint64_t cancelAfter : {uint64_t{0}, uint64_t{100'000}, uint64_t{3'000'000}}) {
    SCOPED_TRACE(cancelAfter);
    CancelFlag cancel{false};
    CancellingSource in(cancel, cancelAfter);
    MemorySink out;
    EXPECT_FALSE(EncodeStreamToLzma2(in, out, nullptr, kUnknownInputSize, &cancel));
    // The flag is raised during the read that crosses cancelAfter, and that read may have started
    // just below it. What this read delivers beyond the mark and anything read afterwards must
    // together stay within kCancelCheckBytes.
    EXPECT_LE(in.delivered(), cancelAfter + kCancelCheckBytes);
  }
}

// ============================================================== the decoder

struct DecodeOutcome {
  Lzma2Result result = Lzma2Result::Ok;
  Lzma2Status status = Lzma2Status::NotSpecified;
  size_t consumed = 0;
  size_t dicPos = 0;
  // Restarts at a dictionary reset, whereas dicPos runs on through the buffer. After "abc" and a
  // second resetting chunk "de", dicPos is 5 and processedPos is 2.
  uint64_t processedPos = 0;
  Bytes output;
};

// Feeds the stream in blocks of blockSize until the decoder finishes, fails
// or the stream runs out. Checks on the way that every earlier call took its
// whole block and asked for more, and afterwards that a finished or failed
// decoder takes nothing more.
DecodeOutcome DecodeInBlocks(uint8_t property, const Bytes& stream, size_t capacity, size_t blockSize) {
  Bytes buffer(capacity);  // exactly the capacity, so an overrun shows under the sanitizers
  Lzma2BufferDecoder decoder;
  DecodeOutcome outcome;
  EXPECT_TRUE(decoder.Init(&property, buffer.data(), capacity));
  for (;;) {
    // An empty remainder is offered only if the whole stream is empty, since the loop ends as soon
    // as the last byte has been taken.
    const size_t offered = std::min(blockSize, stream.size() - outcome.consumed);
    // Goes in as the number of bytes offered and comes back as the number the decoder took.
    size_t taken = offered;
    outcome.result = decoder.Decode(stream.data() + outcome.consumed, &taken, &outcome.status);
    outcome.consumed += taken;
    if (outcome.result != Lzma2Result::Ok || outcome.status == Lzma2Status::FinishedWithMark) break;
    EXPECT_EQ(outcome.status, Lzma2Status::NeedsMoreInput);
    EXPECT_EQ(taken, offered);
    if (outcome.consumed == stream.size()) break;
  }
  outcome.dicPos = decoder.dicPos();
  outcome.processedPos = decoder.processedPos();
  EXPECT_LE(outcome.dicPos, capacity);
  EXPECT_LE(outcome.processedPos, outcome.dicPos);
  outcome.output.assign(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(outcome.dicPos));

  if (outcome.result != Lzma2Result::Ok || outcome.status == Lzma2Status::FinishedWithMark) {
    // By itself this is a good stream: a stored chunk with the single byte 'A' and an end marker.
    // A decoder that started afresh after finishing or failing would accept it, so taking 0 bytes
    // and repeating the earlier result shows that the end state sticks.
    const uint8_t more[] = {0x01, 0x00, 0x00, 0x41, 0x00};
    size_t taken = sizeof more;
    Lzma2Status status = Lzma2Status::NotSpecified;
    EXPECT_EQ(decoder.Decode(more, &taken, &status), outcome.result);
    EXPECT_EQ(status, outcome.status);
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(decoder.dicPos(), outcome.dicPos);
  }
  decoder.Release();
  // The second call checks that releasing twice does no harm. The positions were read beforehand,
  // so nothing depends on the decoder's state after its release.
  decoder.Release();
  return outcome;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An uncompressed chunk of data (at most 64 KiB).
Bytes StoredChunk(uint8_t control, const Bytes& data) {
  // The header stores the size less one, so "abc" gives 0x00 0x02. The data must not be empty: 0 -
  // 1 would wrap and the header would announce 65536 bytes.
  const size_t sizeField = data.size() - 1;
  return Concatenate({{control, static_cast<uint8_t>(sizeField >> 8), static_cast<uint8_t>(sizeField)}, data});
}

// A small stream of two chunks: an LZMA chunk that resets the dictionary,
// then an uncompressed chunk that continues it.
struct MixedStream {
  Bytes lzmaChunk;  // header and data of the LZMA chunk
  Bytes stream;     // whole stream, end marker included
  Bytes output;     // what it decodes to
};

MixedStream MakeMixedStream() {
  MixedStream mixed;
  Bytes text;
  // The line has 40 characters, so the text has 480 bytes. With the 40 stored bytes added below,
  // the whole output is 520 bytes.
  for (int i = 0; i < 12; ++i) {
    const Bytes line = Text("the folder tree packs into one archive; ");
    text.insert(text.end(), line.begin(), line.end());
  }
  const Bytes encoded = Encode(text);
  // Leaves out the property byte in front and the end marker behind. The header then starts at
  // index 0, where tests overwrite the control byte, and its packed size lies at indexes 3 and 4.
  mixed.lzmaChunk.assign(encoded.begin() + 1, encoded.end() - 1);
  EXPECT_EQ(mixed.lzmaChunk[0] & 0xE0, 0xE0) << "the encoder was expected to write one LZMA chunk";
  const Bytes tail = RandomBytes(40, 12);
  // Control 0x02 keeps the dictionary, so processedPos goes on from 480 to 520 instead of starting
  // again. Random bytes are used as they are stored one to one.
  mixed.stream = Concatenate({mixed.lzmaChunk, StoredChunk(0x02, tail), {0x00}});
  mixed.output = Concatenate({text, tail});
  return mixed;
}

// Takes its own copy, so the caller's stream stays intact for the next case.
Bytes WithByte(Bytes bytes, size_t index, uint8_t value) {
  bytes[index] = value;
  return bytes;
}

TEST(Lzma2DecoderTest, InitAcceptsPropertyBytesUpTo40) {
  uint8_t buffer[16];
  const struct {
    uint8_t property;
    bool accepted;
  } cases[] = {{0, true}, {24, true}, {39, true}, {40, true}, {41, false}, {255, false}};
  for (const auto& c : cases) {
    Lzma2BufferDecoder decoder;
    EXPECT_EQ(decoder.Init(&c.property, buffer, sizeof buffer), c.accepted) << int{c.property};
  }
  Lzma2BufferDecoder decoder;
  // A null buffer is refused here because it claims 16 bytes. With a capacity of 0 it has to be
  // accepted: DecodeInBlocks passes the data pointer of an empty vector, which may be null, and
  // expects Init to succeed.
  EXPECT_FALSE(decoder.Init(&kProperty16MiB, nullptr, 16));
  EXPECT_FALSE(decoder.Init(nullptr, buffer, sizeof buffer));
  size_t size = 1;
  Lzma2Status status;
  EXPECT_EQ(decoder.Decode(buffer, &size, &status), Lzma2Result::DataError);  // no Init succeeded
}

TEST(Lzma2DecoderTest, EdgeCasesGiveTheirResultWhateverTheBlockSize) {
  using R = Lzma2Result;
  using S = Lzma2Status;
  const MixedStream mixed = MakeMixedStream();
  const size_t mixedSize = mixed.output.size();
  const size_t lzmaSize = mixedSize - 40;
  const Bytes abc = StoredChunk(0x01, Text("abc"));
  const uint8_t lzmaControl = mixed.lzmaChunk[0];
  // The field holds the size less one, so adding delta to the field changes the size by the same
  // amount. The sum is split again after the change, so a borrow reaches the high byte: 0x0100 - 1
  // becomes 0x00 0xFF. With +1 the chunk claims the end marker as part of its data.
  const auto packedSizeChanged = [&](int delta) {
    Bytes chunk = mixed.lzmaChunk;
    const int packed = (chunk[3] << 8 | chunk[4]) + delta;
    chunk[3] = static_cast<uint8_t>(packed >> 8);
    chunk[4] = static_cast<uint8_t>(packed);
    return Concatenate({chunk, {0x00}});
  };

  // A wrong packed size may only show once the chunk's output is out, so how
  // far such a stream gets is left open.
  constexpr size_t kAny = SIZE_MAX;
  // The numbers follow from the chunk sizes. abc takes 6 bytes, so with its marker 7 are consumed
  // and what follows is left. The resetting chunk "de" takes 5, which makes 6 + 5 + 1 = 12. A
  // chunk too large for the capacity is refused before any of its output: a capacity of 519 stops
  // at 480, and one of 479 stops at 0.
  const struct {
    const char* name;
    uint8_t property;
    Bytes stream;
    size_t capacity;
    R result;
    S status;         // for Ok
    // A stream that ends inside a header still counts as taken: "abc" and two of three header
    // bytes give 8. The decoder has to remember the partial header between calls.
    size_t consumed;  // for Ok
    size_t dicPos;
    uint64_t processedPos;
    Bytes output;  // when not empty, the expected start of the buffer
  } cases[] = {
      {"empty stream", kProperty16MiB, {0x00}, 0, R::Ok, S::FinishedWithMark, 1, 0, 0, {}},
      {"bytes after the end marker", kProperty16MiB, Concatenate({abc, {0x00, 0x01, 0x00}}), 8, R::Ok,
       S::FinishedWithMark, 7, 3, 3, Text("abc")},
      {"cut before the end marker", kProperty16MiB, abc, 8, R::Ok, S::NeedsMoreInput, 6, 3, 3, Text("abc")},
      {"cut inside a header", kProperty16MiB, Concatenate({abc, {0x02, 0x00}}), 8, R::Ok, S::NeedsMoreInput, 8, 3, 3,
       Text("abc")},
      {"second dictionary reset", kProperty16MiB, Concatenate({abc, StoredChunk(0x01, Text("de")), {0x00}}), 8, R::Ok,
       S::FinishedWithMark, 12, 5, 2, Text("abcde")},
      {"LZMA and uncompressed chunks", kProperty16MiB, mixed.stream, mixedSize + 100, R::Ok, S::FinishedWithMark,
       mixed.stream.size(), mixedSize, mixedSize, mixed.output},
      {"output fills the capacity exactly", kProperty16MiB, mixed.stream, mixedSize, R::Ok, S::FinishedWithMark,
       mixed.stream.size(), mixedSize, mixedSize, mixed.output},
      {"property byte 40", 40, mixed.stream, mixedSize, R::Ok, S::FinishedWithMark, mixed.stream.size(), mixedSize,
       mixedSize, mixed.output},
      {"uncompressed chunk beyond the capacity", kProperty16MiB, abc, 2, R::DataError, S::NotSpecified, 0, 0, 0, {}},
      {"second chunk beyond the capacity",
       kProperty16MiB,
       mixed.stream,
       mixedSize - 1,
       R::DataError,
       S::NotSpecified,
       0,
       lzmaSize,
       lzmaSize,
       {}},
      {"LZMA chunk beyond the capacity",
       kProperty16MiB,
       mixed.stream,
       lzmaSize - 1,
       R::DataError,
       S::NotSpecified,
       0,
       0,
       0,
       {}},
      {"first chunk 0x02",
       kProperty16MiB,
       Concatenate({StoredChunk(0x02, Text("abc")), {0x00}}),
       8,
       R::DataError,
       S::NotSpecified,
       0,
       0,
       0,
       {}},
      {"first LZMA chunk with new properties only",
       kProperty16MiB,
       WithByte(mixed.stream, 0, static_cast<uint8_t>(0xC0 | (lzmaControl & 0x1F))),
       mixedSize,
       R::DataError,
       S::NotSpecified,
       0,
       0,
       0,
       {}},
      {"first LZMA chunk 0xA0",
       kProperty16MiB,
       WithByte(mixed.stream, 0, 0xA0),
       mixedSize,
       R::DataError,
       S::NotSpecified,
       0,
       0,
       0,
       {}},
      {"control 0x03",
       kProperty16MiB,
       Concatenate({abc, {0x03, 0x00, 0x00, 0x41, 0x00}}),
       8,
       R::DataError,
       S::NotSpecified,
       0,
       3,
       3,
       {}},
      {"control 0x7F",
       kProperty16MiB,
       Concatenate({abc, {0x7F, 0x00, 0x00, 0x41, 0x00}}),
       8,
       R::DataError,
       S::NotSpecified,
       0,
       3,
       3,
       {}},
      {"LZMA chunk without properties after an uncompressed one",
       kProperty16MiB,
       Concatenate({abc, WithByte(mixed.lzmaChunk, 0, 0xA0)}),
       mixedSize,
       R::DataError,
       S::NotSpecified,
       0,
       3,
       3,
       {}},
      {"packed size too small",
       kProperty16MiB,
       packedSizeChanged(-1),
       mixedSize,
       R::DataError,
       S::NotSpecified,
       0,
       kAny,
       kAny,
       {}},
      {"packed size too large",
       kProperty16MiB,
       packedSizeChanged(+1),
       mixedSize,
       R::DataError,
       S::NotSpecified,
       0,
       kAny,
       kAny,
       {}},
  };
  for (const auto& c : cases) {
    // The whole stream in one call, then single bytes, which interrupt every header, then blocks
    // of 7, which drift across the chunk boundaries. Each row must give the same outcome for all
    // three.
    for (const size_t blockSize : {c.stream.size(), size_t{1}, size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(blockSize));
      const DecodeOutcome outcome = DecodeInBlocks(c.property, c.stream, c.capacity, blockSize);
      EXPECT_EQ(outcome.result, c.result);
      // After an error only the result is compared here; the zeros in those rows for consumed are
      // placeholders.
      if (c.result == R::Ok) {
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.consumed, c.consumed);
      }
      if (c.dicPos != kAny) {
        EXPECT_EQ(outcome.dicPos, c.dicPos);
        EXPECT_EQ(outcome.processedPos, c.processedPos);
      }
      if (!c.output.empty()) {
        EXPECT_EQ(outcome.output, c.output);
      }
    }
  }
}

TEST(Lzma2DecoderTest, BlockBoundaryAtAnyOffsetGivesTheSameOutput) {
  const MixedStream mixed = MakeMixedStream();
  const Bytes& stream = mixed.stream;
  Bytes buffer(mixed.output.size());
  // Both ends of the range are included. With split 0 the first call gets no input, and with the
  // full size the second gets none and still has to report the finished state.
  for (size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    // Clears the previous split's output, which would otherwise hide bytes that this round failed
    // to write.
    std::fill(buffer.begin(), buffer.end(), 0);
    Lzma2BufferDecoder decoder;
    ASSERT_TRUE(decoder.Init(&kProperty16MiB, buffer.data(), buffer.size()));
    size_t first = split;
    Lzma2Status status;
    ASSERT_EQ(decoder.Decode(stream.data(), &first, &status), Lzma2Result::Ok);
    EXPECT_EQ(first, split);
    size_t second = stream.size() - split;
    ASSERT_EQ(decoder.Decode(stream.data() + split, &second, &status), Lzma2Result::Ok);
    EXPECT_EQ(second, stream.size() - split);
    EXPECT_EQ(status, Lzma2Status::FinishedWithMark);
    EXPECT_EQ(decoder.dicPos(), buffer.size());
    EXPECT_EQ(decoder.processedPos(), buffer.size());
    EXPECT_EQ(buffer, mixed.output);
  }
}

// Every single damaged byte of a small stream, fed whole and in small blocks.
// Damage to a header or to the LZMA data is reported; damage to the bytes of
// the uncompressed chunk cannot be seen and changes only those bytes. Either
// way the decoder stays inside the buffer (the sanitizers watch that).
TEST(Lzma2DecoderTest, DamagedStreamsAreRefusedOrStayInsideTheBuffer) {
  const MixedStream mixed = MakeMixedStream();
  // Skips the LZMA chunk and the three header bytes of the stored chunk. The range ends before the
  // last byte, the end marker.
  const size_t storedDataStart = mixed.lzmaChunk.size() + 3;
  const size_t storedDataEnd = mixed.stream.size() - 1;
  for (size_t index = 0; index < mixed.stream.size(); ++index) {
    // The mask is not zero, so the byte is sure to change. The end marker becomes 0x5A, an
    // undefined control. The low size byte 0x27, for 40 bytes, becomes 0x7D, for 126, which no
    // longer fits after the first 480 of 520 bytes.
    const Bytes damaged = WithByte(mixed.stream, index, static_cast<uint8_t>(mixed.stream[index] ^ 0x5A));
    const bool visible = index < storedDataStart || index >= storedDataEnd;
    for (const size_t blockSize : {damaged.size(), size_t{3}}) {
      SCOPED_TRACE("byte " + std::to_string(index) + ", blocks of " + std::to_string(blockSize));
      const DecodeOutcome outcome = DecodeInBlocks(kProperty16MiB, damaged, mixed.output.size(), blockSize);
      if (visible) {
        EXPECT_EQ(outcome.result, Lzma2Result::DataError);
      } else {
        // LZMA2 has no checksum of its own, so altered stored bytes decode as usual and only the
        // length can be checked. Finding such damage is left to a check outside the codec.
        EXPECT_EQ(outcome.result, Lzma2Result::Ok);
        EXPECT_EQ(outcome.dicPos, mixed.output.size());
      }
    }
  }
}

// Stream mode: the stream fed in blocks of blockSize, the output taken in
// pieces of pieceSize; each block's decoded bytes are counted once all its
// output is out, as the buffer mode would have them.
struct PieceOutcome {
  Lzma2Result result = Lzma2Result::Ok;
  Lzma2Status status = Lzma2Status::NotSpecified;
  // One entry for each input block that was decoded without error, holding the output bytes it
  // gave; a block that only holds part of a header counts 0.
  std::vector<uint64_t> blocks;
  Bytes output;
};

PieceOutcome DecodeInPieces(uint8_t property, const Bytes& stream, uint64_t limit, size_t blockSize, size_t pieceSize) {
  Lzma2BufferDecoder decoder;
  PieceOutcome outcome;
  EXPECT_TRUE(decoder.InitStream(&property, limit));
  Bytes piece(pieceSize);
  for (size_t consumed = 0; consumed < stream.size();) {
    const size_t offered = std::min(blockSize, stream.size() - consumed);
    const uint64_t before = decoder.dicPos();
    size_t used = 0;
    // One block may need many pieces. While the piece comes back full, the rest of the block is
    // offered again. That rest can be empty, as decoded bytes may still be waiting after the last
    // input byte was taken, so the loop must go by the status and not by the remaining input.
    do {
      size_t taken = offered - used;
      size_t produced = piece.size();
      outcome.result =
          decoder.DecodeInto(stream.data() + consumed + used, &taken, piece.data(), &produced, &outcome.status);
      EXPECT_LE(produced, piece.size());
      used += taken;
      outcome.output.insert(outcome.output.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(produced));
    } while (outcome.result == Lzma2Result::Ok && outcome.status == Lzma2Status::OutputFull);
    if (outcome.result != Lzma2Result::Ok) return outcome;
    outcome.blocks.push_back(decoder.dicPos() - before);
    // In stream mode dicPos is the total output so far, not a place in the window; the differences
    // taken from it as block counts rely on that.
    EXPECT_EQ(decoder.dicPos(), outcome.output.size());
    if (outcome.status == Lzma2Status::FinishedWithMark) break;
    // Checked only for an unfinished stream, since bytes after the end marker are not taken.
    EXPECT_EQ(used, offered);
    consumed += used;
  }
  return outcome;
}

TEST(Lzma2DecoderTest, PieceThatFillsAtAChunksEndGoesBackBeforeTheNextHeader) {
  // Two uncompressed one-byte chunks, each resetting the dictionary, then the
  // end marker: with one-byte pieces each piece is full at a chunk's end.
  const Bytes stream = {0x01, 0x00, 0x00, 'A', 0x01, 0x00, 0x00, 'B', 0x00};
  // With 1 each piece is full at the end of a chunk, with 2 the piece fills together with the last
  // chunk, and with 3 it does not fill at all. The end marker must be reached in each case.
  for (const size_t pieceSize : {size_t{1}, size_t{2}, size_t{3}}) {
    SCOPED_TRACE(pieceSize);
    const PieceOutcome outcome = DecodeInPieces(0, stream, 100, stream.size(), pieceSize);
    EXPECT_EQ(outcome.result, Lzma2Result::Ok);
    EXPECT_EQ(outcome.status, Lzma2Status::FinishedWithMark);
    EXPECT_EQ(outcome.output, (Bytes{'A', 'B'}));
  }
}

// The block counts of the buffer mode, for the same blocks.
std::vector<uint64_t> BufferModeBlocks(uint8_t property, const Bytes& stream, size_t capacity, size_t blockSize) {
  Bytes buffer(capacity);
  Lzma2BufferDecoder decoder;
  EXPECT_TRUE(decoder.Init(&property, buffer.data(), capacity));
  std::vector<uint64_t> blocks;
  for (size_t consumed = 0; consumed < stream.size();) {
    size_t taken = std::min(blockSize, stream.size() - consumed);
    const size_t before = decoder.dicPos();
    Lzma2Status status;
    // A failing block ends the list without an entry, as in DecodeInPieces. The two loops must
    // keep the same rule or their counts cannot be compared.
    if (decoder.Decode(stream.data() + consumed, &taken, &status) != Lzma2Result::Ok) break;
    blocks.push_back(decoder.dicPos() - before);
    if (status == Lzma2Status::FinishedWithMark) break;
    consumed += taken;
  }
  return blocks;
}

TEST(Lzma2DecoderTest, PiecesOfAnySizeGiveTheSameOutputAndBlockCounts) {
  const MixedStream mixed = MakeMixedStream();
  for (const size_t blockSize : {mixed.stream.size(), size_t{3}, size_t{1}}) {
    const auto expected = BufferModeBlocks(kProperty16MiB, mixed.stream, mixed.output.size(), blockSize);
    // Tries each size from 1 to 16 and then steps of 37: 53, 90 and so on up to 497, as the output
    // has 520 bytes. The small sizes cut inside nearly every match, and the large steps keep the
    // run short.
    for (size_t pieceSize = 1; pieceSize <= mixed.output.size() + 1; pieceSize += pieceSize < 16 ? 1 : 37) {
      SCOPED_TRACE("blocks of " + std::to_string(blockSize) + ", pieces of " + std::to_string(pieceSize));
      const PieceOutcome outcome =
          DecodeInPieces(kProperty16MiB, mixed.stream, mixed.output.size(), blockSize, pieceSize);
      EXPECT_EQ(outcome.result, Lzma2Result::Ok);
      EXPECT_EQ(outcome.status, Lzma2Status::FinishedWithMark);
      EXPECT_EQ(outcome.output, mixed.output);
      EXPECT_EQ(outcome.blocks, expected);
    }
  }
  // Long matches of a large stream, cut anywhere by the pieces.
  const Bytes source = Concatenate({WordText(700'000, 21), Bytes(3'000'000, 0), RandomBytes(50'000, 22)});
  const Bytes encoded = Encode(source);
  const Bytes stream(encoded.begin() + 1, encoded.end());
  const auto expected = BufferModeBlocks(encoded[0], stream, source.size(), 65536);
  // 4093 does not divide the block size or the lengths of the source's parts, so the cuts fall at
  // shifting places. 256 KiB is larger than an input block.
  for (const size_t pieceSize : {size_t{4093}, size_t{256} << 10}) {
    SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
    const PieceOutcome outcome = DecodeInPieces(encoded[0], stream, source.size(), 65536, pieceSize);
    EXPECT_EQ(outcome.status, Lzma2Status::FinishedWithMark);
    // Compared as a plain condition, because EXPECT_EQ would print millions of bytes on a
    // mismatch.
    EXPECT_TRUE(outcome.output == source);
    EXPECT_EQ(outcome.blocks, expected);
  }
  // Output beyond the limit is refused as in the buffer mode.
  EXPECT_EQ(DecodeInPieces(encoded[0], stream, source.size() - 1, 65536, 4093).result, Lzma2Result::DataError);
}

TEST(Lzma2DecoderTest, WindowIsTheSmallestOfDictionaryLimitAndBound) {
  // The smallest of the three values is taken and then raised to at least 4096. Property 24 with a
  // limit of 100 gives min(16 MiB, 100) = 100 and so 4096; property 0 reaches 4096 through its
  // dictionary alone.
  const struct {
    uint8_t property;
    uint64_t limit;
    uint64_t window;
  } cases[] = {
      {24, uint64_t{1} << 40, 16u << 20},              // the dictionary
      {24, 1u << 20, 1u << 20},                        // the output limit
      {24, 100, 4096},                                 // never below liblzma's smallest
      {40, uint64_t{1} << 40, kLargestDecoderWindow},  // never above the bound
      {0, uint64_t{1} << 40, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.property) + ", limit " + std::to_string(c.limit));
    Lzma2BufferDecoder decoder;
    ASSERT_TRUE(decoder.InitStream(&c.property, c.limit));
    EXPECT_EQ(decoder.windowSize(), c.window);
  }
  // A match that reaches further back than the window fails.
  const Bytes noise = RandomBytes(8192, 23);
  // The second copy of the noise can only be packed as matches 8192 bytes back. With the encoder's
  // own property the window is the 1 MiB limit and the distance fits. Property 0 gives a window of
  // 4096, the distance lies outside it, and the decoder must report an error instead of copying
  // wrong bytes.
  const Bytes encoded = Encode(Concatenate({noise, noise}));
  const Bytes stream(encoded.begin() + 1, encoded.end());
  EXPECT_EQ(DecodeInPieces(encoded[0], stream, 1u << 20, 65536, 4096).output, Concatenate({noise, noise}));
  EXPECT_EQ(DecodeInPieces(0, stream, 1u << 20, 65536, 4096).result, Lzma2Result::DataError);
}

// ======================================================= encoder to decoder

TEST(Lzma2CodecTest, EncodedStreamDecodesInBlocksOf64KiB) {
  const Bytes source = Concatenate({RandomBytes(600'000, 13), WordText(2'300'000, 14), RandomBytes(70'000, 15)});
  const Bytes encoded = Encode(source);
  const Bytes stream(encoded.begin() + 1, encoded.end());
  // The capacity has 64 KiB to spare, so a decoder that wrote too much would show it in dicPos
  // instead of being stopped by the end of the buffer. The source changes from random bytes to
  // text and back, which brings both kinds of chunk into one stream.
  const DecodeOutcome outcome = DecodeInBlocks(encoded[0], stream, source.size() + 65536, 65536);
  EXPECT_EQ(outcome.result, Lzma2Result::Ok);
  EXPECT_EQ(outcome.status, Lzma2Status::FinishedWithMark);
  EXPECT_EQ(outcome.consumed, stream.size());
  EXPECT_EQ(outcome.dicPos, source.size());
  EXPECT_EQ(outcome.processedPos, source.size());
  EXPECT_TRUE(outcome.output == source);
}

}  // namespace
}  // namespace velazip::codec
