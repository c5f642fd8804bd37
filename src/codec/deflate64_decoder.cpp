#include "codec/deflate64_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace velazip::codec {
namespace {

// Every byte decoded goes into the window first and leaves it for the
// caller's output from there, so the window is both the history matches copy
// from and the buffer that lets output come out in pieces of any size. A
// byte may be overwritten once it has been given out: the window then still
// holds the last 65536 bytes, as far as any distance reaches.
constexpr size_t kWindowSize = size_t{1} << 16;
constexpr size_t kWindowMask = kWindowSize - 1;

constexpr unsigned kLongestCode = 15;
constexpr unsigned kLiteralSymbols = 288;  // the fixed code's; a dynamic block states at most 286
constexpr unsigned kLargestLiteralCount = 286;
constexpr unsigned kDistanceSymbols = 32;
constexpr unsigned kCodeLengthSymbols = 19;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kFirstLengthSymbol = 257;

// Root bits of the lookup tables: a code no longer than these is found in one
// lookup, a longer one in a second, in the subtable its first bits lead to.
constexpr unsigned kLiteralRootBits = 10;
constexpr unsigned kDistanceRootBits = 8;
constexpr unsigned kCodeLengthRootBits = 7;  // code length codes are at most 7 bits: never a subtable

// The most entries a table of a complete code can need. A subtable of 2^s
// entries is filled only by a subtree holding a code s bits below the root,
// and a complete subtree that deep has at least s + 1 codes; 2^s / (s + 1)
// grows with s, so the deepest subtables give the bound. (An incomplete code
// is refused, or has one code of one bit and no subtable at all.)
constexpr size_t TableCapacity(unsigned symbols, unsigned rootBits) {
  const unsigned deepest = kLongestCode - rootBits;
  return (size_t{1} << rootBits) + (symbols * (size_t{1} << deepest) + deepest) / (deepest + 1);
}
constexpr size_t kLiteralTableSize = TableCapacity(kLiteralSymbols, kLiteralRootBits);
constexpr size_t kDistanceTableSize = TableCapacity(kDistanceSymbols, kDistanceRootBits);
constexpr size_t kCodeLengthTableSize = size_t{1} << kCodeLengthRootBits;

// A table entry: the low byte is a bit count, the next two bits the kind, the
// high half a symbol or the offset of a subtable. A symbol's bit count is its
// code's length; a link's the subtable's index bits; an invalid entry's the
// bits it takes to be sure no code starts that way.
constexpr uint32_t kSymbolEntry = 0;
constexpr uint32_t kLinkEntry = 1;
constexpr uint32_t kInvalidEntry = 2;
constexpr uint32_t MakeEntry(uint32_t kind, uint32_t bits, uint32_t value) { return bits | kind << 8 | value << 16; }
constexpr unsigned EntryBits(uint32_t entry) { return entry & 0xff; }
constexpr unsigned EntryKind(uint32_t entry) { return (entry >> 8) & 3; }
constexpr unsigned EntryValue(uint32_t entry) { return entry >> 16; }

constexpr uint64_t LowBits(uint64_t value, unsigned count) { return value & ((uint64_t{1} << count) - 1); }

// Huffman codes are sent from their first bit on, and bits arrive from the
// low end of each byte: a table is indexed by the code's bits reversed.
unsigned ReverseBits(unsigned code, unsigned length) {
  unsigned reversed = 0;
  for (unsigned i = 0; i < length; ++i) reversed = reversed << 1 | ((code >> i) & 1);
  return reversed;
}

// Fills table with the canonical code the lengths describe. False for a code
// no encoder makes: over-subscribed, or incomplete where the format does not
// allow it (allowSparse: a distance code may have no codes at all, and a
// literal or distance code a single one of one bit).
bool BuildTable(const uint8_t* lengths, unsigned symbols, unsigned rootBits, bool allowSparse, uint32_t* table,
                size_t capacity) {
  unsigned perLength[kLongestCode + 1] = {};
  for (unsigned symbol = 0; symbol < symbols; ++symbol) {
    if (lengths[symbol] > kLongestCode) return false;
    ++perLength[lengths[symbol]];
  }
  int unassigned = 1;
  for (unsigned length = 1; length <= kLongestCode; ++length) {
    unassigned = unassigned * 2 - static_cast<int>(perLength[length]);
    if (unassigned < 0) return false;
  }
  const unsigned used = symbols - perLength[0];
  if (unassigned > 0 && !(allowSparse && (used == 0 || (used == 1 && perLength[1] == 1)))) return false;

  unsigned nextCode[kLongestCode + 1] = {};
  for (unsigned length = 1, code = 0; length <= kLongestCode; ++length) {
    code = (code + (length == 1 ? 0 : perLength[length - 1])) << 1;
    nextCode[length] = code;
  }
  const size_t rootSize = size_t{1} << rootBits;
  std::fill(table, table + rootSize, MakeEntry(kInvalidEntry, rootBits, 0));

  // Each root slot that long codes pass through gets a subtable as deep as
  // the longest of them.
  uint16_t codes[kLiteralSymbols];
  uint8_t deepest[size_t{1} << kLiteralRootBits] = {};
  for (unsigned symbol = 0; symbol < symbols; ++symbol) {
    const unsigned length = lengths[symbol];
    if (length == 0) continue;
    codes[symbol] = static_cast<uint16_t>(ReverseBits(nextCode[length]++, length));
    if (length > rootBits) {
      uint8_t& slot = deepest[codes[symbol] & (rootSize - 1)];
      slot = std::max<uint8_t>(slot, static_cast<uint8_t>(length));
    }
  }
  size_t next = rootSize;
  for (size_t slot = 0; slot < rootSize; ++slot) {
    if (deepest[slot] == 0) continue;
    const unsigned subBits = deepest[slot] - rootBits;
    const size_t subSize = size_t{1} << subBits;
    if (next + subSize > capacity) return false;
    table[slot] = MakeEntry(kLinkEntry, subBits, static_cast<uint32_t>(next));
    std::fill(table + next, table + next + subSize, MakeEntry(kInvalidEntry, rootBits + subBits, 0));
    next += subSize;
  }

  for (unsigned symbol = 0; symbol < symbols; ++symbol) {
    const unsigned length = lengths[symbol];
    if (length == 0) continue;
    const uint32_t entry = MakeEntry(kSymbolEntry, length, symbol);
    if (length <= rootBits) {
      for (size_t index = codes[symbol]; index < rootSize; index += size_t{1} << length) table[index] = entry;
    } else {
      const uint32_t link = table[codes[symbol] & (rootSize - 1)];
      uint32_t* subtable = table + EntryValue(link);
      const size_t subSize = size_t{1} << EntryBits(link);
      for (size_t index = codes[symbol] >> rootBits; index < subSize; index += size_t{1} << (length - rootBits)) {
        subtable[index] = entry;
      }
    }
  }
  return true;
}

enum class Lookup { Found, NeedBits, Invalid };

// The symbol the next bits start with. bits holds `available` bits of the
// stream (what lies above them does not matter): a code is found only when
// all of it is there, so a lookup short of bits asks for more instead of
// guessing, and an invalid entry counts only once its bits are all there.
Lookup FindSymbol(const uint32_t* table, unsigned rootBits, uint64_t bits, unsigned available, unsigned& symbol,
                  unsigned& length) {
  uint32_t entry = table[LowBits(bits, rootBits)];
  if (EntryKind(entry) == kLinkEntry) {
    if (available <= rootBits) return Lookup::NeedBits;
    entry = table[EntryValue(entry) + LowBits(bits >> rootBits, EntryBits(entry))];
  }
  if (EntryBits(entry) > available) return Lookup::NeedBits;
  if (EntryKind(entry) == kInvalidEntry) return Lookup::Invalid;
  symbol = EntryValue(entry);
  length = EntryBits(entry);
  return Lookup::Found;
}

// Length symbols 257 to 285 and distance symbols 0 to 31: the base and the
// extra bits added to it. The last length and the last two distances are
// where this method parts from plain deflate.
constexpr unsigned kLengthCodes = 29;
constexpr uint16_t kLengthBase[kLengthCodes] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t kLengthExtraBits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr uint32_t kDistanceBase[kDistanceSymbols] = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistanceExtraBits[kDistanceSymbols] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                          7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends the lengths of the code length code.
constexpr uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

struct FixedTables {
  uint32_t literals[kLiteralTableSize];
  uint32_t distances[kDistanceTableSize];
};

// The codes of a fixed block, built once. Symbols 286 and 287 have codes but
// no meaning, and fail when they are met.
const FixedTables& Fixed() {
  static const FixedTables tables = [] {
    FixedTables built{};
    uint8_t lengths[kLiteralSymbols];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + kLiteralSymbols, 8);
    BuildTable(lengths, kLiteralSymbols, kLiteralRootBits, false, built.literals, kLiteralTableSize);
    std::fill(lengths, lengths + kDistanceSymbols, 5);
    BuildTable(lengths, kDistanceSymbols, kDistanceRootBits, false, built.distances, kDistanceTableSize);
    return built;
  }();
  return tables;
}

class Deflate64Decoder final : public MethodDecoder {
 public:
  MethodDecodeResult Decode(const uint8_t* input, size_t inputSize, size_t& consumed, uint8_t* output,
                            size_t outputSize, size_t& produced) override;

 private:
  // Where the stream stands between calls: each state resumes exactly where
  // the last call stopped, whatever the split.
  enum class State {
    BlockHeader,
    StoredLengths,
    StoredBytes,
    TableSizes,
    CodeLengthCode,
    CodeLengths,
    Literals,  // literals and the length of a match
    Distance,  // the distance of the match whose length was read
    MatchBytes,
    Finished,
    Damaged,
  };
  // Why decoding into the window stopped (Continue: it goes on in the next state).
  enum class Stop { Continue, NeedInput, WindowFull, Finished, Damaged };

  // The window and the tables of the current dynamic block: the decoder's
  // memory, allocated on the first call.
  struct Buffers {
    uint8_t window[kWindowSize];
    uint32_t literals[kLiteralTableSize];
    uint32_t distances[kDistanceTableSize];
    uint32_t codeLengths[kCodeLengthTableSize];
    uint8_t lengths[kLargestLiteralCount + kDistanceSymbols];
  };

  Stop DecodeIntoWindow();
  Stop ReadBlockHeader();
  Stop ReadStoredLengths();
  Stop CopyStoredBytes();
  Stop ReadTableSizes();
  Stop ReadCodeLengthCode();
  Stop ReadCodeLengths();
  Stop DecodeLiterals();
  Stop ReadDistance();
  Stop CopyMatch();
  void EndBlock() { state_ = lastBlock_ ? State::Finished : State::BlockHeader; }

  void Refill();
  void DropBits(unsigned count) {
    bits_ >>= count;
    bitCount_ -= count;
  }
  void GiveBackWholeBytes();

  size_t WindowRoom() const { return kWindowSize - pending_; }
  void Advance(size_t count) {
    position_ = (position_ + count) & kWindowMask;
    pending_ += count;
    written_ += count;
  }
  void Put(uint8_t byte) {
    buffers_->window[position_] = byte;
    Advance(1);
  }
  void CopyWithinWindow(size_t count);
  size_t Flush(uint8_t* output, size_t room);

  std::unique_ptr<Buffers> buffers_;
  const uint32_t* literals_ = nullptr;   // the current block's literal and length code
  const uint32_t* distances_ = nullptr;  // and its distance code

  // The input of the current call: in_ the next byte not yet in bits_.
  const uint8_t* inStart_ = nullptr;
  const uint8_t* in_ = nullptr;
  const uint8_t* inEnd_ = nullptr;
  // Bits taken from the input and not yet used, the next one lowest.
  uint64_t bits_ = 0;
  unsigned bitCount_ = 0;

  State state_ = State::BlockHeader;
  bool lastBlock_ = false;
  size_t position_ = 0;   // where the next byte goes in the window
  size_t pending_ = 0;    // bytes before position_ not yet given out
  uint64_t written_ = 0;  // bytes decoded in all: how far back a distance may reach
  uint32_t storedLeft_ = 0;
  uint32_t matchLeft_ = 0;
  uint32_t matchDistance_ = 0;
  unsigned literalCount_ = 0;
  unsigned distanceCount_ = 0;
  unsigned codeLengthCount_ = 0;
  unsigned lengthsRead_ = 0;
};

MethodDecodeResult Deflate64Decoder::Decode(const uint8_t* input, size_t inputSize, size_t& consumed, uint8_t* output,
                                            size_t outputSize, size_t& produced) {
  consumed = 0;
  produced = 0;
  if (state_ == State::Damaged) return MethodDecodeResult::Damaged;
  if (!buffers_) {
    buffers_.reset(new (std::nothrow) Buffers);
    if (!buffers_) return MethodDecodeResult::OutOfMemory;
  }
  inStart_ = in_ = input;
  inEnd_ = input + inputSize;

  Stop stop = Stop::Continue;
  for (;;) {
    produced += Flush(output + produced, outputSize - produced);
    if (pending_ > 0) break;  // the output piece is full
    stop = DecodeIntoWindow();
    if (stop != Stop::WindowFull) {
      produced += Flush(output + produced, outputSize - produced);
      break;
    }
  }
  if (stop == Stop::Damaged) {
    state_ = State::Damaged;
    consumed = static_cast<size_t>(in_ - inStart_);
    return MethodDecodeResult::Damaged;
  }
  // Bytes read ahead that no bit of was needed go back to the caller: after
  // the end they are not the stream's, and before it they come again.
  if (stop != Stop::NeedInput) GiveBackWholeBytes();
  consumed = static_cast<size_t>(in_ - inStart_);
  if (state_ == State::Finished && pending_ == 0) return MethodDecodeResult::End;
  if (stop == Stop::NeedInput && inputSize == 0 && produced == 0) {
    state_ = State::Damaged;  // the input is over and the stream is not
    return MethodDecodeResult::Damaged;
  }
  return MethodDecodeResult::Progress;
}

Deflate64Decoder::Stop Deflate64Decoder::DecodeIntoWindow() {
  for (;;) {
    Stop stop = Stop::Continue;
    switch (state_) {
      case State::BlockHeader: stop = ReadBlockHeader(); break;
      case State::StoredLengths: stop = ReadStoredLengths(); break;
      case State::StoredBytes: stop = CopyStoredBytes(); break;
      case State::TableSizes: stop = ReadTableSizes(); break;
      case State::CodeLengthCode: stop = ReadCodeLengthCode(); break;
      case State::CodeLengths: stop = ReadCodeLengths(); break;
      case State::Literals: stop = DecodeLiterals(); break;
      case State::Distance: stop = ReadDistance(); break;
      case State::MatchBytes: stop = CopyMatch(); break;
      case State::Finished: return Stop::Finished;
      case State::Damaged: return Stop::Damaged;
    }
    if (stop != Stop::Continue) return stop;
  }
}

// Tops bits_ up to at least 57 bits while input lasts: enough for a literal
// or length with its extra bits (at most 31), or a distance with its (29).
void Deflate64Decoder::Refill() {
  if (bitCount_ > 56) return;
  // What lies above the bits held is cleared first: a stored block's bytes
  // are copied past it, so it need not be the input's next bits any more.
  bits_ = LowBits(bits_, bitCount_);
  if (inEnd_ - in_ >= 8) {
    // One load for up to seven whole bytes; the bits it brings beyond them
    // are the input's next ones, which the next refill brings again.
    uint64_t word;
    std::memcpy(&word, in_, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    bits_ |= word << bitCount_;
    in_ += (63 - bitCount_) >> 3;
    bitCount_ |= 56;
    return;
  }
  while (bitCount_ <= 56 && in_ < inEnd_) {
    bits_ |= uint64_t{*in_++} << bitCount_;
    bitCount_ += 8;
  }
}

void Deflate64Decoder::GiveBackWholeBytes() {
  const size_t back = std::min<size_t>(bitCount_ / 8, static_cast<size_t>(in_ - inStart_));
  in_ -= back;
  bitCount_ -= static_cast<unsigned>(back * 8);
}

Deflate64Decoder::Stop Deflate64Decoder::ReadBlockHeader() {
  Refill();
  if (bitCount_ < 3) return Stop::NeedInput;
  lastBlock_ = (bits_ & 1) != 0;
  const unsigned type = (bits_ >> 1) & 3;
  DropBits(3);
  switch (type) {
    case 0:
      DropBits(bitCount_ & 7);  // a stored block's lengths start at a byte
      state_ = State::StoredLengths;
      return Stop::Continue;
    case 1:
      literals_ = Fixed().literals;
      distances_ = Fixed().distances;
      state_ = State::Literals;
      return Stop::Continue;
    case 2: state_ = State::TableSizes; return Stop::Continue;
    default: return Stop::Damaged;
  }
}

Deflate64Decoder::Stop Deflate64Decoder::ReadStoredLengths() {
  Refill();
  if (bitCount_ < 32) return Stop::NeedInput;
  const uint32_t length = bits_ & 0xffff;
  const uint32_t complement = (bits_ >> 16) & 0xffff;
  DropBits(32);
  if (length != (~complement & 0xffff)) return Stop::Damaged;
  storedLeft_ = length;
  state_ = State::StoredBytes;
  return Stop::Continue;
}

Deflate64Decoder::Stop Deflate64Decoder::CopyStoredBytes() {
  while (storedLeft_ > 0) {
    if (WindowRoom() == 0) return Stop::WindowFull;
    if (bitCount_ >= 8) {  // bytes already taken come first (bitCount_ is a multiple of 8 here)
      Put(static_cast<uint8_t>(bits_));
      DropBits(8);
      --storedLeft_;
      continue;
    }
    const size_t count =
        std::min({size_t{storedLeft_}, WindowRoom(), kWindowSize - position_, static_cast<size_t>(inEnd_ - in_)});
    if (count == 0) return Stop::NeedInput;
    std::memcpy(buffers_->window + position_, in_, count);
    in_ += count;
    Advance(count);
    storedLeft_ -= static_cast<uint32_t>(count);
  }
  EndBlock();
  return Stop::Continue;
}

Deflate64Decoder::Stop Deflate64Decoder::ReadTableSizes() {
  Refill();
  if (bitCount_ < 14) return Stop::NeedInput;
  literalCount_ = 257 + static_cast<unsigned>(LowBits(bits_, 5));
  distanceCount_ = 1 + static_cast<unsigned>(LowBits(bits_ >> 5, 5));
  codeLengthCount_ = 4 + static_cast<unsigned>(LowBits(bits_ >> 10, 4));
  DropBits(14);
  if (literalCount_ > kLargestLiteralCount) return Stop::Damaged;
  std::fill(buffers_->lengths, buffers_->lengths + kCodeLengthSymbols, 0);
  lengthsRead_ = 0;
  state_ = State::CodeLengthCode;
  return Stop::Continue;
}

Deflate64Decoder::Stop Deflate64Decoder::ReadCodeLengthCode() {
  while (lengthsRead_ < codeLengthCount_) {
    Refill();
    if (bitCount_ < 3) return Stop::NeedInput;
    buffers_->lengths[kCodeLengthOrder[lengthsRead_++]] = static_cast<uint8_t>(LowBits(bits_, 3));
    DropBits(3);
  }
  if (!BuildTable(buffers_->lengths, kCodeLengthSymbols, kCodeLengthRootBits, false, buffers_->codeLengths,
                  kCodeLengthTableSize)) {
    return Stop::Damaged;
  }
  lengthsRead_ = 0;
  state_ = State::CodeLengths;
  return Stop::Continue;
}

Deflate64Decoder::Stop Deflate64Decoder::ReadCodeLengths() {
  uint8_t* lengths = buffers_->lengths;
  const unsigned total = literalCount_ + distanceCount_;
  while (lengthsRead_ < total) {
    Refill();
    unsigned symbol = 0;
    unsigned length = 0;
    switch (FindSymbol(buffers_->codeLengths, kCodeLengthRootBits, bits_, bitCount_, symbol, length)) {
      case Lookup::Found: break;
      case Lookup::NeedBits: return Stop::NeedInput;
      case Lookup::Invalid: return Stop::Damaged;
    }
    if (symbol < 16) {
      DropBits(length);
      lengths[lengthsRead_++] = static_cast<uint8_t>(symbol);
      continue;
    }
    // 16 repeats the previous length 3 to 6 times, 17 and 18 write 3 to 10
    // and 11 to 138 zeros; a symbol and its extra bits are taken together.
    const unsigned extraBits = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
    if (length + extraBits > bitCount_) return Stop::NeedInput;
    const unsigned extra = static_cast<unsigned>(LowBits(bits_ >> length, extraBits));
    uint8_t value = 0;
    unsigned repeat = 0;
    if (symbol == 16) {
      if (lengthsRead_ == 0) return Stop::Damaged;
      value = lengths[lengthsRead_ - 1];
      repeat = 3 + extra;
    } else {
      repeat = (symbol == 17 ? 3 : 11) + extra;
    }
    if (repeat > total - lengthsRead_) return Stop::Damaged;
    DropBits(length + extraBits);
    std::fill(lengths + lengthsRead_, lengths + lengthsRead_ + repeat, value);
    lengthsRead_ += repeat;
  }
  if (lengths[kEndOfBlock] == 0) return Stop::Damaged;  // a block that could never end
  if (!BuildTable(lengths, literalCount_, kLiteralRootBits, true, buffers_->literals, kLiteralTableSize) ||
      !BuildTable(lengths + literalCount_, distanceCount_, kDistanceRootBits, true, buffers_->distances,
                  kDistanceTableSize)) {
    return Stop::Damaged;
  }
  literals_ = buffers_->literals;
  distances_ = buffers_->distances;
  state_ = State::Literals;
  return Stop::Continue;
}

Deflate64Decoder::Stop Deflate64Decoder::DecodeLiterals() {
  for (;;) {
    if (WindowRoom() == 0) return Stop::WindowFull;
    Refill();
    unsigned symbol = 0;
    unsigned length = 0;
    switch (FindSymbol(literals_, kLiteralRootBits, bits_, bitCount_, symbol, length)) {
      case Lookup::Found: break;
      case Lookup::NeedBits: return Stop::NeedInput;
      case Lookup::Invalid: return Stop::Damaged;
    }
    if (symbol < kEndOfBlock) {
      DropBits(length);
      Put(static_cast<uint8_t>(symbol));
      continue;
    }
    if (symbol == kEndOfBlock) {
      DropBits(length);
      EndBlock();
      return Stop::Continue;
    }
    const unsigned code = symbol - kFirstLengthSymbol;
    if (code >= kLengthCodes) return Stop::Damaged;
    const unsigned extraBits = kLengthExtraBits[code];
    if (length + extraBits > bitCount_) return Stop::NeedInput;
    matchLeft_ = kLengthBase[code] + static_cast<uint32_t>(LowBits(bits_ >> length, extraBits));
    DropBits(length + extraBits);
    state_ = State::Distance;
    return Stop::Continue;
  }
}

Deflate64Decoder::Stop Deflate64Decoder::ReadDistance() {
  Refill();
  unsigned symbol = 0;
  unsigned length = 0;
  switch (FindSymbol(distances_, kDistanceRootBits, bits_, bitCount_, symbol, length)) {
    case Lookup::Found: break;
    case Lookup::NeedBits: return Stop::NeedInput;
    case Lookup::Invalid: return Stop::Damaged;
  }
  const unsigned extraBits = kDistanceExtraBits[symbol];
  if (length + extraBits > bitCount_) return Stop::NeedInput;
  matchDistance_ = kDistanceBase[symbol] + static_cast<uint32_t>(LowBits(bits_ >> length, extraBits));
  DropBits(length + extraBits);
  if (matchDistance_ > written_) return Stop::Damaged;
  state_ = State::MatchBytes;
  return Stop::Continue;
}

Deflate64Decoder::Stop Deflate64Decoder::CopyMatch() {
  while (matchLeft_ > 0) {
    const size_t count = std::min(size_t{matchLeft_}, WindowRoom());
    if (count == 0) return Stop::WindowFull;
    CopyWithinWindow(count);
    matchLeft_ -= static_cast<uint32_t>(count);
  }
  state_ = State::Literals;
  return Stop::Continue;
}

// Copies count bytes from matchDistance_ back; count fits in the window's room.
void Deflate64Decoder::CopyWithinWindow(size_t count) {
  uint8_t* window = buffers_->window;
  if (matchDistance_ == kWindowSize) {
    // A full window back is the very slot the byte goes to, and it still
    // holds that byte (it has been given out but not overwritten).
    Advance(count);
    return;
  }
  const size_t from = (position_ - matchDistance_) & kWindowMask;
  const bool noWrap = position_ + count <= kWindowSize && from + count <= kWindowSize;
  // Ahead of position_ (the source wrapped round), every source byte is read
  // before the copy reaches it; behind it, only a distance of at least count
  // keeps the two apart. Otherwise the copy repeats bytes it has just made,
  // which only a byte-by-byte copy does.
  if (noWrap && (from > position_ || matchDistance_ >= count)) {
    std::memmove(window + position_, window + from, count);
  } else {
    for (size_t i = 0; i < count; ++i) window[(position_ + i) & kWindowMask] = window[(from + i) & kWindowMask];
  }
  Advance(count);
}

size_t Deflate64Decoder::Flush(uint8_t* output, size_t room) {
  const size_t count = std::min(pending_, room);
  if (count == 0) return 0;
  const size_t start = (position_ - pending_) & kWindowMask;
  const size_t first = std::min(count, kWindowSize - start);
  std::memcpy(output, buffers_->window + start, first);
  std::memcpy(output + first, buffers_->window, count - first);
  pending_ -= count;
  return count;
}

}  // namespace

std::unique_ptr<MethodDecoder> MakeDeflate64Decoder() { return std::make_unique<Deflate64Decoder>(); }

}  // namespace velazip::codec
