#include "archive_check.h"

#include <memory>
#include <optional>

#include "codec/lzma2_decoder.h"
#include "codec/lzma2_dictionary.h"
#include "container/archive_kind.h"
#include "container/entry_names.h"
#include "container/packed_entry.h"
#include "container/zip_format.h"
#include "container/zip_reader.h"
#include "text.h"

namespace velazip_cli {
namespace {

using velazip::ZipArchiveReader;
using velazip::ZipEntryInfo;
using velazip::ZipStatus;

constexpr unsigned kReadSize = 65536;
constexpr std::size_t kDecodedPieceSize = 256u << 10;
// The size text bounds the output only: unpacking allows this much beyond it.
constexpr std::uint64_t kSizeTextSlack = 65536;

constexpr const char* kCrcMismatch = "the data is damaged (CRC-32 mismatch)";
constexpr const char* kDamagedSizeText = "its size text is damaged (it is not the size its data decodes to)";
constexpr const char* kUnreadableData = "the data is damaged (it cannot be read or decompressed)";

// Reads the open entry's data to its end, decoding whatever method it has;
// the close then checks the CRC-32.
std::string ReadPlainData(ZipArchiveReader& archive, const ZipEntryInfo& info) {
  const auto buffer = std::make_unique<unsigned char[]>(kReadSize);
  std::size_t read = 0;
  do {
    if (archive.ReadCurrentEntry(buffer.get(), kReadSize, read) != ZipStatus::Ok) return kUnreadableData;
  } while (read > 0);
  if (archive.CloseCurrentEntry() == ZipStatus::CrcMismatch) {
    return archive.SizeAloneDisagrees(info) ? "its size disagrees with the archive's records" : kCrcMismatch;
  }
  return {};
}

// Decodes the open packed entry's LZMA2 stream into a scratch piece, with the
// checks of the library's packed reading: the property byte, output bounded
// by the size text, one dictionary for the whole stream, no bytes left over.
std::string DecodePackedData(ZipArchiveReader& archive) {
  std::string field;
  if (archive.ReadLocalExtraField(field) != ZipStatus::Ok || field.empty()) return "its size text is missing";
  const std::optional<std::uint64_t> statedSize = velazip::ParseSizeExtraField(field);
  if (!statedSize) return "its size text is not a usable size";
  if (!velazip::IsSizeTextOf(field, *statedSize)) return kDamagedSizeText;

  std::uint8_t propertyByte = 0;
  std::size_t read = 0;
  if (archive.ReadCurrentEntry(&propertyByte, 1, read) != ZipStatus::Ok) return kUnreadableData;
  if (read != 1) return "it holds no LZMA2 data";
  if (propertyByte > velazip::codec::kLargestDictionaryProperty) return "its LZMA2 data is invalid";
  velazip::codec::Lzma2BufferDecoder decoder;
  if (!decoder.InitStream(&propertyByte, *statedSize + kSizeTextSlack)) return "its LZMA2 decoder cannot be set up";

  const auto input = std::make_unique<std::uint8_t[]>(kReadSize);
  const auto piece = std::make_unique<std::uint8_t[]>(kDecodedPieceSize);
  for (;;) {
    if (archive.ReadCurrentEntry(input.get(), kReadSize, read) != ZipStatus::Ok) return kUnreadableData;
    if (read == 0) break;
    const std::size_t before = decoder.dicPos();
    std::size_t used = 0;
    auto status = velazip::codec::Lzma2Status::NotSpecified;
    do {
      std::size_t taken = read - used;
      std::size_t produced = kDecodedPieceSize;
      if (decoder.DecodeInto(input.get() + used, &taken, piece.get(), &produced, &status) !=
          velazip::codec::Lzma2Result::Ok) {
        return decoder.ranPastLimit() ? kDamagedSizeText : "its LZMA2 data is damaged";
      }
      used += taken;
    } while (status == velazip::codec::Lzma2Status::OutputFull);
    const bool dataAfterTheEnd = used == 0 && decoder.dicPos() == before;
    if (decoder.processedPos() != decoder.dicPos() || dataAfterTheEnd) return "its LZMA2 data is damaged";
  }
  if (decoder.processedPos() != decoder.dicPos()) return "its LZMA2 data is damaged";
  if (archive.CloseCurrentEntry() == ZipStatus::CrcMismatch) return kCrcMismatch;
  return decoder.dicPos() == *statedSize ? "" : kDamagedSizeText;
}

std::string CheckCurrentEntry(ZipArchiveReader& archive, const ZipEntryInfo& info, bool packed) {
  // The wordings of the library's refusals.
  if (velazip::IsEncryptedEntry(info)) return "entry is encrypted";
  if (!velazip::IsReadableMethod(info.method)) {
    return "entry uses compression method " + std::to_string(info.method) + ", which is not supported";
  }
  const ZipStatus opened = archive.OpenCurrentEntry();
  if (opened == ZipStatus::Overlapping) {
    return "its data overlaps another entry or the central directory (unpacking refuses it)";
  }
  if (opened != ZipStatus::Ok) return "its local header is damaged";
  std::string problem = packed ? DecodePackedData(archive) : ReadPlainData(archive, info);
  archive.CloseCurrentEntry();  // after a failure: the entry is left either way
  return problem;
}

}  // namespace

CheckEnd CheckArchive(const std::string& archivePath, const std::function<void(const EntryCheck&)>& onEntry) {
  const std::u16string path = PathToUtf16(archivePath);
  const velazip::ArchiveKind kind = velazip::DetectArchiveKind(path);
  const bool packed = kind == velazip::ArchiveKind::Packed;
  ZipArchiveReader archive;
  std::uint64_t count = 0;
  if (!archive.Open(path) || !archive.EntryCount(count)) return CheckEnd::Unreadable;
  if (!archive.HasEntries()) return CheckEnd::Complete;

  ZipStatus at = archive.GoToFirstEntry();
  for (; at == ZipStatus::Ok; at = archive.GoToNextEntry()) {
    ZipEntryInfo info;
    if (!archive.CurrentEntryInfo(info)) return CheckEnd::Cut;
    // Folder entries hold nothing to decode, but a damaged one is damaged all the same.
    const bool decodeAsPacked = packed && !velazip::IsFolderEntryName(info.name, info.versionMadeBy);
    const bool refused = velazip::IsEncryptedEntry(info) || !velazip::IsReadableMethod(info.method);
    onEntry(EntryCheck{info.name, CheckCurrentEntry(archive, info, decodeAsPacked), refused});
  }
  if (at != ZipStatus::EndOfEntries) return CheckEnd::Cut;
  if (archive.CountDisagrees()) return CheckEnd::Miscounted;
  return kind == velazip::ArchiveKind::Mixed ? CheckEnd::Mixed : CheckEnd::Complete;
}

}  // namespace velazip_cli
