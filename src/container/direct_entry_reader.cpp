/*
 * Locates one entry by its central record and local header, then delivers its data in pieces while
 * checking size and CRC-32. Open does all the seeking and leaves the file at the data's first
 * byte, so every later read depends on that position staying undisturbed. Read hands the work to
 * Unpack or Decode, which share Fill, the input cursor in stream_ and streamEnded_.
 * compressedLeft_ bounds what is taken from the file and uncompressedLeft_ what is handed out;
 * Close judges the entry by the latter and the running CRC.
 */
#include "container/direct_entry_reader.h"

#include <algorithm>
#include <cstring>

#include "codec/crc32.h"
#include "codec/method_decoders.h"
#include "container/extra_fields.h"
#include "container/little_endian.h"
#include "container/zip_format.h"

namespace velazip {
namespace {

constexpr size_t kInputSize = 64u << 10;
constexpr uint16_t kZip64ExtraTag = 0x0001;

// A short read, as at the end of a truncated file, counts as a failure: only the full count
// passes.
bool ReadExactly(platform::File& file, void* buffer, size_t size) {
  return file.Read(buffer, size) == static_cast<int64_t>(size);
}

bool ReadText(platform::File& file, size_t size, std::string& text) {
  text.assign(size, '\0');
  return size == 0 || ReadExactly(file, text.data(), size);
}

}  // namespace

bool HasZip64ExtraField(std::string_view field) {
  return FindExtraBlock(field, [](uint16_t tag, std::string_view) { return tag == kZip64ExtraTag; });
}

// Works on its own copy of stated. With sizes 100 and 0xFFFFFFFF and a saturated offset, body
// bytes 0-7 become the compressed size and 8-15 the offset; the uncompressed size takes up no
// place.
std::optional<Zip64Values> ApplyZip64ExtraField(Zip64Values stated, std::string_view field) {
  uint64_t* const saturable[] = {&stated.uncompressedSize, &stated.compressedSize, &stated.localHeaderOffset};
  bool fits = true;
  FindExtraBlock(field, [&](uint16_t tag, std::string_view body) {
    if (tag != kZip64ExtraTag) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    size_t offset = 0;
    for (uint64_t* value : saturable) {
      if (*value != kZip64Marker) continue;
      if (offset + 8 > body.size()) {
        fits = false;
        break;
      }
      *value = ReadLittleEndian(bytes + offset, 8);
      offset += 8;
    }
    // Stops the search, so only the first Zip64 block is applied.
    return true;
  });
  if (!fits) return std::nullopt;
  // Without a Zip64 block the callback fills nothing, and a value still saturated here is no
  // usable size or offset.
  for (const uint64_t* value : saturable) {
    if (*value == kZip64Marker) return std::nullopt;
  }
  return stated;
}

ZipStatus DirectEntryReader::Open(const std::u16string& archivePath, uint64_t centralRecordOffset,
                                  const EntryPlace& place) {
  Release();
  archive_ = platform::File::Open(archivePath, platform::FileAccess::Read, platform::FileCreation::OpenExisting);
  if (!archive_.IsOpen()) return ZipStatus::BadArchive;

  unsigned char central[kCentralRecordSize];
  // The sum must fit Seek's signed position. Testing by subtraction keeps the addition from
  // wrapping before it is compared, provided bytesBefore itself is no more than INT64_MAX.
  if (centralRecordOffset > INT64_MAX - place.bytesBefore ||
      !archive_.Seek(static_cast<int64_t>(centralRecordOffset + place.bytesBefore), platform::SeekOrigin::Begin) ||
      !ReadExactly(archive_, central, sizeof central) || ReadLittleEndian(central, 4) != kCentralRecordSignature) {
    return ZipStatus::BadArchive;
  }
  std::string name, centralExtra;
  // Name and extra field follow the fixed record in this order, so both are read on from where the
  // last read stopped.
  if (!ReadText(archive_, ReadLittleEndian(central + 28, 2), name) ||
      !ReadText(archive_, ReadLittleEndian(central + 30, 2), centralExtra)) {
    return ZipStatus::BadArchive;
  }
  // The order is that of Zip64Values, uncompressed size first, whereas the record itself holds the
  // compressed size (20) before the uncompressed one (24).
  const Zip64Values stated{ReadLittleEndian(central + 24, 4), ReadLittleEndian(central + 20, 4),
                           ReadLittleEndian(central + 42, 4)};
  const auto values = ApplyZip64ExtraField(stated, centralExtra);
  if (!values) return ZipStatus::BadArchive;

  unsigned char local[kLocalHeaderSize];
  if (values->localHeaderOffset > INT64_MAX - place.bytesBefore ||
      !archive_.Seek(static_cast<int64_t>(values->localHeaderOffset + place.bytesBefore),
                     platform::SeekOrigin::Begin) ||
      !ReadExactly(archive_, local, sizeof local) || ReadLittleEndian(local, 4) != kLocalHeaderSignature) {
    return ZipStatus::BadArchive;
  }
  // The name's length as minizip checks it: the central record's.
  const uint64_t nameLength = ReadLittleEndian(local + 26, 2);
  const uint64_t localExtraLength = ReadLittleEndian(local + 28, 2);
  std::string localName;
  // Reading both also moves the file to the entry's data, where Fill and ReadStoredBytes go on
  // without a seek.
  if (nameLength != name.size() || !ReadText(archive_, nameLength, localName) ||
      !ReadText(archive_, localExtraLength, localExtra_)) {
    return ZipStatus::BadArchive;
  }
  const bool descriptor = (ReadLittleEndian(central + 8, 2) & 0x8) != 0;
  // Only now is the local extra field's length known. A header at 1000 with an 8-byte name and 500
  // stored bytes ends at 1538 and fits a limit of 1550; a 20-byte local extra field moves the end
  // to 1558, which is refused.
  if (EntryRoomEnd(values->localHeaderOffset, nameLength, localExtraLength, values->compressedSize, descriptor) >
      place.limit) {
    return ZipStatus::Overlapping;
  }

  method_ = static_cast<uint32_t>(ReadLittleEndian(central + 10, 2));
  expectedCrc_ = static_cast<uint32_t>(ReadLittleEndian(central + 16, 4));
  compressedLeft_ = values->compressedSize;
  uncompressedLeft_ = values->uncompressedSize;
  storedSize_ = values->compressedSize;
  statedSize_ = values->uncompressedSize;
  crc_ = 0;
  if (method_ == kMethodDeflated) {
    inflater_ = std::make_unique<codec::StreamInflater>();
    if (!inflater_->IsReady()) return ZipStatus::Failed;
  } else if (method_ != kMethodStored) {
    // An unknown method is the archive's matter (BadArchive), a known one whose decoder cannot be
    // made is not (Failed).
    if (!codec::HasMethodDecoder(method_)) return ZipStatus::BadArchive;
    decoder_ = codec::MakeMethodDecoder(method_, statedSize_);
    if (!decoder_) return ZipStatus::Failed;
  }
  // Set last, so that after any earlier return Read, ReadStoredBytes and Close all refuse.
  open_ = true;
  return ZipStatus::Ok;
}

// Refills only once the former piece is used up: 150000 stored bytes come as 65536, 65536 and
// 18928. True does not promise input; when everything has been taken avail_in stays 0, and the
// callers must handle that.
bool DirectEntryReader::Fill() {
  if (stream_.avail_in > 0 || compressedLeft_ == 0) return true;
  // Made on the first read: a caller taking the stored bytes whole needs none.
  if (input_.empty()) input_.resize(kInputSize);
  const size_t want = static_cast<size_t>(std::min<uint64_t>(compressedLeft_, input_.size()));
  if (!ReadExactly(archive_, input_.data(), want)) return false;
  compressedLeft_ -= want;
  stream_.next_in = input_.data();
  stream_.avail_in = static_cast<uInt>(want);
  return true;
}

bool DirectEntryReader::ReadStoredBytes(uint8_t* buffer, size_t size) {
  // compressedLeft_ still equal to storedSize_ shows that Fill has taken nothing, so the file
  // stands at the data's start.
  if (!open_ || size != storedSize_ || compressedLeft_ != storedSize_) return false;
  if (!ReadExactly(archive_, buffer, size)) return false;
  compressedLeft_ = 0;
  return true;
}

ZipStatus DirectEntryReader::Read(void* buffer, unsigned size, size_t& delivered) {
  delivered = 0;
  if (!open_) return ZipStatus::Failed;
  auto* out = static_cast<unsigned char*>(buffer);
  // Never asks for more than the stated size leaves, so at its end wanted is 0 and nothing more is
  // delivered.
  const unsigned wanted = static_cast<unsigned>(std::min<uint64_t>(size, uncompressedLeft_));
  unsigned done = 0;
  const ZipStatus status = decoder_ ? Decode(out, wanted, done) : Unpack(out, wanted, done);
  if (status != ZipStatus::Ok) return status;
  crc_ = codec::Crc32(out, done, crc_);
  uncompressedLeft_ -= done;
  // Also reached when the data ends before the stated size, which lets Close report the shortfall.
  // A call with size 0 proves nothing about the end.
  if (done == 0 && size > 0) readToEnd_ = true;
  delivered = done;
  return ZipStatus::Ok;
}

ZipStatus DirectEntryReader::Unpack(unsigned char* out, unsigned wanted, unsigned& done) {
  while (done < wanted && !streamEnded_) {
    if (!Fill()) return ZipStatus::BadArchive;
    if (method_ == kMethodStored) {
      // Leaves with Ok and fewer bytes than wanted; the next Read delivers 0 and Close then finds
      // the size short.
      if (stream_.avail_in == 0) break;  // the stored data ended early
      const unsigned piece = std::min(wanted - done, stream_.avail_in);
      std::memcpy(out + done, stream_.next_in, piece);
      stream_.next_in += piece;
      stream_.avail_in -= piece;
      done += piece;
      continue;
    }
    size_t consumed = 0;
    size_t produced = 0;
    const codec::InflateResult result =
        inflater_->Inflate(stream_.next_in, stream_.avail_in, consumed, out + done, wanted - done, produced);
    stream_.next_in += consumed;
    stream_.avail_in -= static_cast<uInt>(consumed);
    done += static_cast<unsigned>(produced);
    if (result == codec::InflateResult::End) {
      streamEnded_ = true;
    } else if (result == codec::InflateResult::Damaged) {
      return ZipStatus::BadArchive;
    } else if (produced == 0 && consumed == 0) {
      // Neither input taken nor output given, with room for output and
      // Fill having given what there is: the stream is cut short before its
      // last block, which is damage (as zlib reports it).
      return ZipStatus::BadArchive;
    }
  }
  return ZipStatus::Ok;
}

ZipStatus DirectEntryReader::Decode(unsigned char* out, unsigned wanted, unsigned& done) {
  while (done < wanted && !streamEnded_) {
    if (!Fill()) return ZipStatus::BadArchive;
    size_t consumed = 0;
    size_t produced = 0;
    const size_t given = stream_.avail_in;
    const codec::MethodDecodeResult result =
        decoder_->Decode(stream_.next_in, given, consumed, out + done, wanted - done, produced);
    stream_.next_in += consumed;
    stream_.avail_in -= static_cast<uInt>(consumed);
    done += static_cast<unsigned>(produced);
    if (result == codec::MethodDecodeResult::End) streamEnded_ = true;
    if (result == codec::MethodDecodeResult::Damaged) return ZipStatus::BadArchive;
    if (result == codec::MethodDecodeResult::OutOfMemory) return ZipStatus::Failed;
    // A decoder that takes nothing and gives nothing would be called for ever.
    if (consumed == 0 && produced == 0 && !streamEnded_) return ZipStatus::BadArchive;
  }
  // Read lowers uncompressedLeft_ only afterwards, so equality marks the read that completes the
  // entry. With 1000 bytes stated and reads of 600, the first compares 1000 with 600 and the
  // second 400 with 400, which runs the check.
  if (done == wanted && uncompressedLeft_ == wanted && !streamEnded_) return CheckDecoderEnded();
  return ZipStatus::Ok;
}

// At the stated size the data must end: data that decodes to more is not
// the entry the records describe (a stream made to fill the disk, among
// others), and is refused at its first byte beyond.
ZipStatus DirectEntryReader::CheckDecoderEnded() {
  while (!streamEnded_) {
    if (!Fill()) return ZipStatus::BadArchive;
    // Room for a single byte is enough to show excess data; it never reaches the caller.
    unsigned char beyond = 0;
    size_t consumed = 0;
    size_t produced = 0;
    const size_t given = stream_.avail_in;
    const codec::MethodDecodeResult result = decoder_->Decode(stream_.next_in, given, consumed, &beyond, 1, produced);
    stream_.next_in += consumed;
    stream_.avail_in -= static_cast<uInt>(consumed);
    if (produced > 0 || result == codec::MethodDecodeResult::Damaged) return ZipStatus::BadArchive;
    if (result == codec::MethodDecodeResult::OutOfMemory) return ZipStatus::Failed;
    if (result == codec::MethodDecodeResult::End) streamEnded_ = true;
    // Nothing was produced either at this point, so without this test a stalled decoder would keep
    // the loop running.
    if (consumed == 0 && !streamEnded_) return ZipStatus::BadArchive;
  }
  return ZipStatus::Ok;
}

ZipStatus DirectEntryReader::Close() {
  if (!open_) return ZipStatus::Failed;
  // An entry left part way (its bytes taken from elsewhere, or a failed
  // read) is not judged by what was read of it.
  const bool checked = readToEnd_ || uncompressedLeft_ == 0;
  // Both results must be taken before Release, which clears readToEnd_. With 1000 bytes stated,
  // closing after 400 gives Ok, but data that ran out at 900 and was read to that end gives
  // CrcMismatch.
  const bool whole = uncompressedLeft_ == 0 && crc_ == expectedCrc_;
  Release();
  return checked && !whole ? ZipStatus::CrcMismatch : ZipStatus::Ok;
}

// Serves Open, Close and the destructor, so it must work in any state. Resetting stream_ matters
// for reuse: input left from the former entry would make Fill return early and feed it to the
// next. input_ keeps its memory, and Open sets the counters anew.
void DirectEntryReader::Release() {
  inflater_.reset();
  decoder_.reset();
  open_ = false;
  streamEnded_ = false;
  readToEnd_ = false;
  stream_ = z_stream{};
  archive_.Close();
  localExtra_.clear();
}

}  // namespace velazip
