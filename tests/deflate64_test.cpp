// The Deflate64 decoder: entries 7zz wrote (fixtures/deflate64/make.sh) come
// back byte for byte with their CRC however the stream is split, plain
// deflate streams that keep to the common subset decode as zlib made them,
// the method's own lengths and distances reach exactly as far as they may,
// and streams the format does not allow end as Damaged.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "codec/crc32.h"
#include "codec/deflate64_decoder.h"
#include "support/test_support.h"

namespace velazip::codec {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string kFixtures = std::string(VELAZIP_TEST_SOURCE_DIR) + "/fixtures/deflate64/";

Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes Fixture(const std::string& name) { return AsBytes(testing::ReadFile(kFixtures + name)); }

// far.bin as make.sh describes it.
Bytes FarData() {
  Bytes letters;
  // The state must not be 0, or the shifts and XORs below would give 0 for ever. From 1 the first
  // round gives 270369, whose low four bits are 1, so the data starts with 'b'.
  uint32_t state = 1;
  for (int i = 0; i < 50000; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    letters.push_back(static_cast<uint8_t>('a' + (state & 15)));
  }
  Bytes all = letters;
  // The second copy lies 50000 bytes behind the first. Plain deflate reaches back 32768 at most,
  // so matching it needs Deflate64's longer distances.
  all.insert(all.end(), letters.begin(), letters.end());
  // 70000 / 3 is 23333, which gives 69999 bytes; the single 'x' after the loop makes it 70000, and
  // 170000 bytes in all. A run that repeats every three bytes invites very long matches at a
  // distance shorter than their length.
  for (int i = 0; i < 70000 / 3; ++i) all.insert(all.end(), {'x', 'y', 'z'});
  all.push_back('x');
  return all;
}

struct ZipEntry {
  std::string name;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t size = 0;
  Bytes stream;
};

// Goes from the highest byte down, so the bytes 50 4B 03 04 give 0x04034b50. A position past the
// end throws from at().
uint32_t Little(const Bytes& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes.at(at + i);
  return value;
}

// The entries of an archive whose local headers carry their sizes, in order.
std::vector<ZipEntry> LocalEntries(const Bytes& archive) {
  std::vector<ZipEntry> entries;
  size_t at = 0;
  // Stops at the first record that is not a local header, normally the central directory, or when
  // fewer than the 30 fixed bytes remain.
  while (at + 30 <= archive.size() && Little(archive, at, 4) == 0x04034b50) {
    ZipEntry entry;
    // With bit 3 set the sizes follow the data and the header need not hold them, so the step to
    // the next entry below would go wrong.
    EXPECT_EQ(Little(archive, at + 6, 2) & 8, 0u) << "sizes in a data descriptor";
    entry.method = static_cast<uint16_t>(Little(archive, at + 8, 2));
    entry.crc = Little(archive, at + 14, 4);
    const uint32_t stored = Little(archive, at + 18, 4);
    entry.size = Little(archive, at + 22, 4);
    const uint32_t nameLength = Little(archive, at + 26, 2);
    const uint32_t extraLength = Little(archive, at + 28, 2);
    // The data follows the 30 fixed bytes, the name and the extra field. For a header at 0 with an
    // 8-byte name and no extra field it starts at 38.
    const size_t data = at + 30 + nameLength + extraLength;
    entry.name.assign(archive.begin() + at + 30, archive.begin() + at + 30 + nameLength);
    entry.stream.assign(archive.begin() + data, archive.begin() + data + stored);
    entries.push_back(std::move(entry));
    at = data + stored;
  }
  return entries;
}

struct Decoded {
  MethodDecodeResult result = MethodDecodeResult::Progress;
  Bytes bytes;
  size_t consumed = 0;
};

// Feeds the stream in pieces of inPiece bytes and takes the output in pieces
// of outPiece, as a reader does, until the decoder ends, fails or stalls.
Decoded DecodeInPieces(const Bytes& stream, size_t inPiece, size_t outPiece) {
  auto decoder = MakeDeflate64Decoder();
  Decoded decoded;
  Bytes piece(outPiece);
  // Three calls in a row that neither take nor give a byte count as a stall, so a decoder that
  // hangs fails the test and does not block it.
  for (int idle = 0; idle < 3;) {
    // Becomes 0 once all the input is taken. The loop goes on even so, because the decoder may
    // still hold output that did not fit in earlier pieces.
    const size_t offered = std::min(inPiece, stream.size() - decoded.consumed);
    size_t consumed = 0;
    size_t produced = 0;
    decoded.result =
        decoder->Decode(stream.data() + decoded.consumed, offered, consumed, piece.data(), outPiece, produced);
    EXPECT_LE(consumed, offered);
    EXPECT_LE(produced, outPiece);
    decoded.consumed += consumed;
    // Output is kept before the result is looked at, since the call that returns End or Damaged
    // may also have produced bytes.
    decoded.bytes.insert(decoded.bytes.end(), piece.begin(), piece.begin() + produced);
    if (decoded.result != MethodDecodeResult::Progress) break;
    idle = consumed == 0 && produced == 0 ? idle + 1 : 0;  // Progress promises one or the other
  }
  EXPECT_NE(decoded.result, MethodDecodeResult::Progress) << "the decoder stalled";
  return decoded;
}

// The whole stream is on offer from the first call. Output still comes in pieces of 65536, so
// larger entries take several calls.
Decoded DecodeWhole(const Bytes& stream) { return DecodeInPieces(stream, stream.size() + 1, 1 << 16); }

// ------------------------------------------------------------- 7zz's streams

struct SevenZipEntries : ::testing::Test {
  void SetUp() override {
    entries = LocalEntries(Fixture("deflate64.zip"));
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
    // entries being there.
    ASSERT_EQ(entries.size(), 3u);
    expected["tiny.txt"] = Fixture("tiny.txt");
    expected["text.txt"] = Fixture("text.txt");
    expected["far.bin"] = FarData();
  }
  // The name must be in the archive: the result of the search is dereferenced without comparing it
  // to end().
  const ZipEntry& Entry(const std::string& name) const {
    return *std::find_if(entries.begin(), entries.end(), [&](const ZipEntry& e) { return e.name == name; });
  }
  std::vector<ZipEntry> entries;
  std::map<std::string, Bytes> expected;
};

TEST_F(SevenZipEntries, DecodeToTheirBytesAndCrc) {
  for (const ZipEntry& entry : entries) {
    SCOPED_TRACE(entry.name);
    // 9 is the ZIP method number of Deflate64; 8 would be plain deflate.
    ASSERT_EQ(entry.method, 9);
    const Decoded decoded = DecodeWhole(entry.stream);
    EXPECT_EQ(decoded.result, MethodDecodeResult::End);
    EXPECT_EQ(decoded.consumed, entry.stream.size());
    EXPECT_EQ(decoded.bytes.size(), entry.size);
    // The CRC comes from the archive and the expected bytes from the fixtures or FarData. If only
    // the comparison below fails, suspect the expected bytes before the decoder.
    EXPECT_EQ(Crc32(decoded.bytes.data(), decoded.bytes.size()), entry.crc);
    EXPECT_TRUE(decoded.bytes == expected[entry.name]);
  }
}

// Pieces of one byte on either side resume every state at every bit; the
// others split matches and stored runs at odd places and fill the window
// before the output is taken.
TEST_F(SevenZipEntries, EverySplitGivesTheSameBytes) {
  const struct {
    size_t inPiece, outPiece;
  } splits[] = {{1, 1}, {1, 1 << 16}, {1 << 20, 1}, {7, 3}, {3, 70000}, {4096, 257}};
  for (const std::string name : {"far.bin", "text.txt"}) {
    for (const auto& split : splits) {
      SCOPED_TRACE(name + " in " + std::to_string(split.inPiece) + " out " + std::to_string(split.outPiece));
      const Decoded decoded = DecodeInPieces(Entry(name).stream, split.inPiece, split.outPiece);
      EXPECT_EQ(decoded.result, MethodDecodeResult::End);
      EXPECT_EQ(decoded.consumed, Entry(name).stream.size());
      EXPECT_TRUE(decoded.bytes == expected[name]);
    }
  }
}

TEST_F(SevenZipEntries, BytesAfterTheEndAreLeftAndTheEndStays) {
  Bytes stream = Entry("text.txt").stream;
  const size_t length = stream.size();
  // Starts like the signature of a data descriptor, which can follow an entry's data in a real
  // archive.
  stream.insert(stream.end(), {'P', 'K', 7, 8, 1, 2, 3, 4, 5, 6});
  for (size_t inPiece : {size_t{1}, size_t{5}, stream.size()}) {
    const Decoded decoded = DecodeInPieces(stream, inPiece, 1 << 16);
    EXPECT_EQ(decoded.result, MethodDecodeResult::End);
    // A decoder may load more bits than the last code needs. Whole bytes it did not use must not
    // be counted as consumed, or the caller would lose its place in the archive.
    EXPECT_EQ(decoded.consumed, length) << "in pieces of " << inPiece;
  }
  auto decoder = MakeDeflate64Decoder();
  Bytes output(1 << 16);
  size_t consumed = 0, produced = 0;
  ASSERT_EQ(decoder->Decode(stream.data(), stream.size(), consumed, output.data(), output.size(), produced),
            MethodDecodeResult::End);
  // The pointer and the size are worked out from the old value of consumed before the call starts,
  // so passing the same variable by reference to receive the new count does no harm.
  EXPECT_EQ(decoder->Decode(stream.data() + consumed, stream.size() - consumed, consumed, output.data(), output.size(),
                            produced),
            MethodDecodeResult::End);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(produced, 0u);
}

// ------------------------------------------------ plain deflate's common subset

// Words drawn at random from a few: matches aplenty, none of 258 bytes (that
// would take some 35 words repeated in order), so zlib never writes length
// code 285, the one code whose meaning differs.
Bytes WordText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"folder ", "archive ",  "entry ", "window ", "stream ", "block ",
                                       "length ", "distance ", "code ",  "tree ",   "name ",   "data\n"};
  Bytes text;
  while (text.size() < size) {
    // A linear congruential step modulo 2 to the 32nd. Its low bits repeat after short cycles, so
    // the word is picked from the bits above the lowest 16.
    seed = seed * 1103515245 + 12345;
    const std::string word = kWords[(seed >> 16) % std::size(kWords)];
    text.insert(text.end(), word.begin(), word.end());
  }
  // The loop stops only once the size is reached or passed, so the last word may be cut.
  text.resize(size);
  return text;
}

// Raw deflate as zlib writes it.
Bytes ZlibDeflate(const Bytes& data, int level, int strategy) {
  z_stream stream{};
  // The negative window size asks for raw deflate, with no zlib header or trailer, over a 32 KiB
  // window. That is the form the decoder takes.
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
  // The bound is asked for after deflateInit2 because it depends on the settings made there. With
  // that much room a single deflate call with Z_FINISH completes the stream.
  Bytes out(deflateBound(&stream, data.size()));
  // next_in is not const unless zlib is built that way, but deflate does not write through it. For
  // empty data the pointer may be null, which zlib accepts while avail_in is 0.
  stream.next_in = const_cast<Bytes::value_type*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST(Deflate64Subset, DecodesZlibStreamsWithoutLengthCode285) {
  const Bytes text = WordText(5000, 3);
  const Bytes longer = WordText(200000, 4);  // several windows' worth
  const struct {
    const char* what;
    // A reference, so the long text is not copied for each row. The temporaries in the last two
    // rows live as long as the array, because brace initialization of an aggregate extends their
    // lifetime.
    const Bytes& data;
    int level, strategy;
  } rows[] = {
      {"dynamic blocks", longer, 9, Z_DEFAULT_STRATEGY}, {"fixed blocks", longer, 6, Z_FIXED},
      {"literals only", text, 6, Z_HUFFMAN_ONLY},        {"stored blocks", longer, 0, Z_DEFAULT_STRATEGY},
      {"one byte", Bytes{'a'}, 9, Z_DEFAULT_STRATEGY},   {"nothing", Bytes{}, 9, Z_DEFAULT_STRATEGY},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Bytes stream = ZlibDeflate(row.data, row.level, row.strategy);
    for (size_t inPiece : {size_t{1}, size_t{1} << 20}) {
      // Output pieces of 1000 bytes are far smaller than the texts, so decoding is also
      // interrupted for lack of room in the middle of blocks and matches.
      const Decoded decoded = DecodeInPieces(stream, inPiece, 1000);
      EXPECT_EQ(decoded.result, MethodDecodeResult::End);
      EXPECT_EQ(decoded.consumed, stream.size());
      EXPECT_TRUE(decoded.bytes == row.data);
    }
  }
}

// ------------------------------------------------------- streams made by hand

// Bits as deflate sends them: values from their low bit, Huffman codes from
// their first bit.
class BitWriter {
 public:
  // Low bit first: Bits(6, 3) sends 0, 1, 1.
  BitWriter& Bits(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) Bit((value >> i) & 1);
    return *this;
  }
  // High bit first: Code(6, 3) sends 1, 1, 0, the reverse of Bits for the same arguments. Mixing
  // the two up yields a different, often still valid, code.
  BitWriter& Code(uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) Bit((code >> i) & 1);
    return *this;
  }
  BitWriter& Bytes(const std::vector<uint8_t>& bytes) {
    for (uint8_t byte : bytes) Bits(byte, 8);
    return *this;
  }
  // A stored block of data, its header byte-aligned.
  BitWriter& Stored(const std::vector<uint8_t>& data, bool last, uint32_t complement = 0) {
    // The length field has 16 bits, so data may hold at most 65535 bytes. A complement of 0 means
    // the right one is worked out: length 3 gives 0xfffc. Any other value is written as it is,
    // which lets a test send a wrong one.
    Bits(last, 1).Bits(0, 2);
    while (count_ % 8 != 0) Bit(0);
    const uint32_t length = static_cast<uint32_t>(data.size());
    return Bits(length, 16).Bits(complement ? complement : ~length & 0xffff, 16).Bytes(data);
  }
  BitWriter& FixedHeader(bool last) { return Bits(last, 1).Bits(1, 2); }
  BitWriter& FixedLiteral(unsigned symbol) {
    // Deflate's fixed code: 'A' (65) is 0x71 in 8 bits, 256 is 0 in 7 bits and 285 is 0xc5 in 8.
    // Symbols 286 and 287 have codes too although no stream may use them, and the damage tests
    // need to send them.
    if (symbol < 144) return Code(0x30 + symbol, 8);
    if (symbol < 256) return Code(0x190 + symbol - 144, 9);
    if (symbol < 280) return Code(symbol - 256, 7);
    return Code(0xc0 + symbol - 280, 8);
  }
  // Fixed distance codes are five bits wide and equal to the symbol. This also covers 30 and 31,
  // which plain deflate leaves invalid and Deflate64 uses.
  BitWriter& FixedDistance(unsigned symbol) { return Code(symbol, 5); }
  // Returns a copy, so the writer can still be extended afterwards. Bits not yet filled in the
  // last byte are zero.
  std::vector<uint8_t> Done() const { return bytes_; }

 private:
  void Bit(uint32_t bit) {
    // A new byte begins whenever the count is a multiple of 8, and bits fill it from the lowest
    // up. The bit must be 0 or 1, or it would spill into its neighbours.
    if (count_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(bit << (count_ % 8));
    ++count_;
  }
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

// Takes the first part by value, so the caller's data stays as it was.
Bytes Concatenate(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The window's full reach: a distance of 65536 (code 31 with all 14 extra
// bits), and a length of 65538 (code 285 with all 16), which is longer than
// the window and so finishes after some of it has been given out.
TEST(Deflate64Reach, LongestDistanceAndLengthCopyTheRightBytes) {
  const Bytes data = AsBytes(testing::RandomBytes(65536, 5));
  // A stored block holds at most 65535 bytes, so 65536 bytes take two. The first alone also gives
  // the case that is one byte short of a full window.
  const Bytes first(data.begin(), data.begin() + 65535);
  const Bytes last(data.begin() + 65535, data.end());
  // The writer is passed by value, so each call adds its match to a fresh copy and the same prefix
  // serves several streams. Distance symbols must be 28 to 31: 28 and 29 take 13 extra bits, 30
  // and 31 take 14.
  auto match = [](BitWriter writer, uint32_t lengthExtra, unsigned distanceSymbol, uint32_t distanceExtra) {
    return writer.FixedHeader(true)
        .FixedLiteral(285)
        .Bits(lengthExtra, 16)
        .FixedDistance(distanceSymbol)
        .Bits(distanceExtra, distanceSymbol >= 30 ? 14 : 13)
        .FixedLiteral(256)
        .Done();
  };
  BitWriter full;
  full.Stored(first, false).Stored(last, false);
  BitWriter shortOfFull;
  shortOfFull.Stored(first, false);

  // Code 31 starts at 49153, and 49153 + 16383 is 65536. Code 285 starts at length 3.
  const Bytes farthest = match(full, 0, 31, 16383);         // length 3, distance 65536
  const Bytes longest = match(full, 65535, 31, 16383);      // length 65538, distance 65536
  // Code 30 starts at 32769. After 65536 bytes that points at offset 32767, so the eight bytes
  // expected below are 32767 to 32774.
  const Bytes code30 = match(full, 5, 30, 0);               // length 8, distance 32769
  // Points one byte before the start of the output, so it must be refused, while the next stream
  // reaches exactly the first byte.
  const Bytes tooFar = match(shortOfFull, 0, 31, 16383);    // distance 65536 after 65535 bytes
  const Bytes justFits = match(shortOfFull, 0, 31, 16382);  // distance 65535 after 65535 bytes

  // The match is two bytes longer than its distance, so after copying all 65536 bytes it goes on
  // with the first two of its own copy.
  Bytes longestExpected = Concatenate(data, data);
  longestExpected.insert(longestExpected.end(), data.begin(), data.begin() + 2);
  const struct {
    const char* what;
    const Bytes& stream;
    Bytes expected;
  } rows[] = {
      {"distance 65536", farthest, Concatenate(data, Bytes(data.begin(), data.begin() + 3))},
      {"length 65538", longest, longestExpected},
      {"distance code 30", code30, Concatenate(data, Bytes(data.begin() + 32767, data.begin() + 32775))},
      {"distance 65535 of 65535", justFits, Concatenate(first, Bytes(first.begin(), first.begin() + 3))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (size_t outPiece : {size_t{1} << 20, size_t{1000}}) {
      const Decoded decoded = DecodeInPieces(row.stream, 1 << 20, outPiece);
      EXPECT_EQ(decoded.result, MethodDecodeResult::End);
      EXPECT_TRUE(decoded.bytes == row.expected);
    }
  }
  EXPECT_EQ(DecodeWhole(tooFar).result, MethodDecodeResult::Damaged);
}

// Lengths of the code length code, in the order the header sends them.
constexpr unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A final dynamic block's header. Its code length code is complete and
// canonical: 16, 17 and 18 two bits (00, 01, 10), 1 and 8 three (110, 111),
// unless codeLengths gives others.
BitWriter DynamicHeader(unsigned literalCount, unsigned distanceCount, std::vector<uint8_t> codeLengths = {}) {
  // An empty vector means the default code. Any other must have 19 entries, indexed by symbol and
  // not by the order in which they are sent.
  if (codeLengths.empty()) {
    codeLengths.assign(19, 0);
    // Three codes of two bits and two of three fill the code exactly: 3/4 + 2/8 = 1. The helpers
    // below write these codes as fixed numbers, so they fit only this default.
    codeLengths[16] = codeLengths[17] = codeLengths[18] = 2;
    codeLengths[1] = codeLengths[8] = 3;
  }
  BitWriter writer;
  // The counts are sent less their minimum: 257 and 3 go out as 0 and 2. A literal count below 257
  // would wrap. All 19 code length codes are always sent, hence the 15 in the last field.
  writer.Bits(1, 1).Bits(2, 2).Bits(literalCount - 257, 5).Bits(distanceCount - 1, 5).Bits(19 - 4, 4);
  for (unsigned symbol : kOrder) writer.Bits(codeLengths[symbol], 3);
  return writer;
}
BitWriter& Zeros(BitWriter& writer, unsigned count) {  // with 18, 11 to 138 at a time
  // Symbol 18 is the code 10, followed by the count less 11 in seven bits: 138 sends 127 and 118
  // sends 107.
  return writer.Code(2, 2).Bits(count - 11, 7);
}
// Symbol 17 is the code 01, and its three extra bits count from 3, so 0 means three zeros.
BitWriter& ThreeZeros(BitWriter& writer) { return writer.Code(1, 2).Bits(0, 3); }  // 17
BitWriter& LengthOne(BitWriter& writer) { return writer.Code(6, 3); }
BitWriter& LengthEight(BitWriter& writer) { return writer.Code(7, 3); }

Bytes EndOfBlockOnly(unsigned lengthOfEndCode, bool endCodeBit) {
  BitWriter writer = DynamicHeader(257, 3);
  // 138 + 118 gives length 0 to all 256 byte values, so the next length belongs to symbol 256, the
  // end of the block.
  Zeros(Zeros(writer, 138), 118);
  lengthOfEndCode == 1 ? LengthOne(writer) : LengthEight(writer);
  // The default code has no symbol for a single zero, and three is its shortest run. That is why
  // the header above asks for three distance codes.
  ThreeZeros(writer);  // no distance codes at all
  // With a length of one bit the end code is 0, and a 1 falls on the half of the code that stands
  // for nothing.
  return writer.Code(endCodeBit, 1).Done();
}

TEST(Deflate64Codes, ASingleOneBitCodeAndNoDistancesAreAllowed) {
  const Decoded decoded = DecodeWhole(EndOfBlockOnly(1, false));
  EXPECT_EQ(decoded.result, MethodDecodeResult::End);
  EXPECT_TRUE(decoded.bytes.empty());
}

TEST(Deflate64Damage, StreamsTheFormatDoesNotAllowAreDamaged) {
  const Bytes text = Fixture("text.txt");
  const Bytes dynamic = LocalEntries(Fixture("deflate64.zip")).at(1).stream;
  auto repeatFirst = DynamicHeader(257, 1);
  // Symbol 16 repeats the previous length, and here it comes first, so there is none.
  repeatFirst.Code(0, 2).Bits(0, 2);
  auto repeatPast = DynamicHeader(257, 1);
  // The header promises 257 + 1 = 258 lengths, and these two runs give 259.
  Zeros(Zeros(repeatPast, 138), 121);
  auto noEnd = DynamicHeader(257, 1);
  // 138 + 120 is exactly the 258 lengths promised, so the runs themselves are fine, but symbol 256
  // is left without a code.
  Zeros(Zeros(noEnd, 138), 120);
  // Sent as 30 in the five-bit field. The field has room for it, but the format allows no more
  // than 286 literal and length codes.
  auto tooManyLiterals = DynamicHeader(287, 1);
  auto stored = BitWriter().Stored({1, 2, 3}, true, 0x1234).Done();
  // Nineteen codes of one bit, where only two can exist.
  auto overSubscribed = DynamicHeader(257, 1, std::vector<uint8_t>(19, 1)).Done();
  // Symbols 8, 16 and 17 get two bits each, which fills only 3/4 of the code. The exception for a
  // single one-bit code does not apply to this one.
  auto incompleteCodeLengthCode = DynamicHeader(257, 1, {0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0});
  // 0x07 sets the final flag and both type bits, hence type 3. The two distance rows ask for
  // distance 1 with nothing written and distance 2 after a single byte, each one byte too far.
  const struct {
    const char* what;
    Bytes stream;
  } rows[] = {
      {"nothing at all", {}},
      {"block type 3", {0x07}},
      {"stored length and complement disagree", stored},
      {"stored block cut short", Bytes(stored.begin(), stored.begin() + 6)},
      {"cut short before the last block", Bytes(dynamic.begin(), dynamic.begin() + dynamic.size() / 2)},
      {"cut short by one byte", Bytes(dynamic.begin(), dynamic.end() - 1)},
      {"no final block", BitWriter().Stored({1}, false).Done()},
      {"distance before the first byte", BitWriter().FixedHeader(true).FixedLiteral(257).FixedDistance(0).Done()},
      {"distance past the bytes written",
       BitWriter().FixedHeader(true).FixedLiteral('A').FixedLiteral(257).FixedDistance(1).FixedLiteral(256).Done()},
      {"literal symbol 286", BitWriter().FixedHeader(true).FixedLiteral(286).Done()},
      {"literal symbol 287", BitWriter().FixedHeader(true).FixedLiteral('A').FixedLiteral(287).Done()},
      {"over-subscribed code length code", overSubscribed},
      {"incomplete code length code", incompleteCodeLengthCode.Done()},
      {"repeat with nothing before", repeatFirst.Done()},
      {"repeat past the code lengths", repeatPast.Done()},
      {"no end-of-block code", noEnd.Done()},
      {"287 literal codes", tooManyLiterals.Done()},
      {"one literal code of eight bits", EndOfBlockOnly(8, false)},
      {"the unused half of a one-bit code", EndOfBlockOnly(1, true)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (size_t inPiece : {size_t{1}, size_t{1} << 20}) {
      // Does not go through DecodeInPieces, because the same decoder is needed again after it has
      // failed.
      auto decoder = MakeDeflate64Decoder();
      MethodDecodeResult result = MethodDecodeResult::Progress;
      size_t offset = 0, total = 0;
      Bytes output(1 << 16);
      // A stream that was cut short runs out of input, and further calls offer it 0 bytes. It has
      // to end as Damaged; the limit on calls turns an endless Progress into a failed check.
      for (int calls = 0; result == MethodDecodeResult::Progress && calls < 100000; ++calls) {
        const size_t offered = std::min(inPiece, row.stream.size() - offset);
        size_t consumed = 0, produced = 0;
        result = decoder->Decode(row.stream.data() + offset, offered, consumed, output.data(), output.size(), produced);
        offset += consumed;
        total += produced;
      }
      EXPECT_EQ(result, MethodDecodeResult::Damaged);
      EXPECT_LE(total, text.size());  // nothing here decodes to more than the fixture it was cut from
      size_t consumed = 0, produced = 0;
      // More input, here the plain fixture text, must get the same answer and no output, so a
      // caller that goes on after a failure cannot receive bytes that look valid.
      EXPECT_EQ(decoder->Decode(text.data(), text.size(), consumed, output.data(), output.size(), produced),
                MethodDecodeResult::Damaged)
          << "damage is not forgotten";
      EXPECT_EQ(produced, 0u);
    }
  }
}

}  // namespace
}  // namespace velazip::codec
