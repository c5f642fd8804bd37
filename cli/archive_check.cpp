/*
 * Checks zip entries by decoding them to their end, and gives the verdict in words that can be
 * shown to the user. CheckArchive walks the central directory and hands each entry to
 * ReadEntryData, which turns away what it cannot read, opens the entry and passes it to the plain
 * or the packed reader. Both readers push decoded pieces into a sink and close the entry to learn
 * its CRC-32 result, so the bytes go out before the verdict is known. The archive reader holds the
 * current position and the open entry, so an entry must be current before its data is read.
 */
#include "archive_check.h"

#include <memory>

#include "archive_listing.h"
#include "archive_paths.h"
#include "codec/method_decoders.h"
#include "console.h"
#include "container/archive_kind.h"
#include "container/entry_names.h"
#include "container/packed_decoding.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/machine.h"
#include "text.h"
#include "util/settings.h"

namespace velazip_cli {
namespace {

using velazip::PackedEnding;
using velazip::ZipArchiveReader;
using velazip::ZipEntryInfo;
using velazip::ZipStatus;

constexpr unsigned kReadSize = 65536;

constexpr const char* kCrcMismatch = "the data is damaged (CRC-32 mismatch)";
constexpr const char* kDamagedSizeText = "its size text is damaged (it is not the size its data decodes to)";
constexpr const char* kUnreadableData = "the data is damaged (it cannot be read or decompressed)";
constexpr const char* kDamagedLzma2Data = "its LZMA2 data is damaged";

// The problem stays empty here, so a caller has to look at stopped before it takes an empty
// problem for a whole entry.
DataReading Stopped() {
  DataReading reading;
  reading.stopped = true;
  return reading;
}

// Reads the open entry's data to its end, decoding whatever method it has;
// the close then checks the CRC-32.
DataReading ReadPlainData(ZipArchiveReader& archive, const ZipEntryInfo& info, const DataSink& sink) {
  const auto buffer = std::make_unique<unsigned char[]>(kReadSize);
  std::size_t read = 0;
  do {
    if (archive.ReadCurrentEntry(buffer.get(), kReadSize, read) != ZipStatus::Ok) {
      // Zero means that no window was refused, so the failed read is put down to the data.
      if (archive.WindowRefused() == 0) return {kUnreadableData};
      // Rounds up to whole MiB: 1048577 bytes give 2, not 1, so a window just above a limit of 1
      // MiB is not reported as equal to it.
      const auto mebibytes = [](std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); };
      return {"it needs a window of " + mebibytes(archive.WindowRefused()) + " MiB, above the limit of " +
              mebibytes(archive.windowLimit()) + " MiB"};
    }
    // The last read delivers zero bytes and only ends the loop, so the sink gets no empty piece.
    // The sink itself is tested because calling an empty std::function throws.
    if (read > 0 && sink && !sink(buffer.get(), read)) return Stopped();
  } while (read > 0);
  // Reached only after the data was read to its end; a sink that stops early returns before this,
  // without a verdict.
  if (archive.CloseCurrentEntry() == ZipStatus::CrcMismatch) {
    return {archive.SizeAloneDisagrees(info) ? "its size disagrees with the archive's records" : kCrcMismatch};
  }
  return {};
}

// The stored bytes of the open entry, noting whether the archive failed to
// give them: that is not the stream's damage, and is told apart.
class NotingSource final : public velazip::PackedEntrySource {
 public:
  explicit NotingSource(ZipArchiveReader& archive) : source_(archive) {}
  std::optional<std::string> LocalExtraField() override { return source_.LocalExtraField(); }
  ZipStatus Read(void* buffer, unsigned size, std::size_t& delivered) override {
    const ZipStatus status = source_.Read(buffer, size, delivered);
    // Once set it stays set: a later read that succeeds does not clear an earlier failure.
    readFailed_ = readFailed_ || status != ZipStatus::Ok;
    return status;
  }
  bool readFailed() const { return readFailed_; }

 private:
  velazip::OpenEntryPackedSource source_;
  bool readFailed_ = false;
};

// Gives empty text only for Decoded, whatever readFailed says. The endings that break out share
// the last line, where readFailed decides whether the archive or the LZMA2 stream is blamed.
std::string PackedProblem(PackedEnding ending, bool readFailed) {
  switch (ending) {
    case PackedEnding::NoExtraField: return "its size text is missing";
    case PackedEnding::BadSize: return "its size text is not a usable size";
    case PackedEnding::NoData: return "it holds no LZMA2 data";
    case PackedEnding::InvalidData: return "its LZMA2 data is invalid";
    case PackedEnding::DamagedSizeText: return kDamagedSizeText;
    case PackedEnding::Decoded: return {};
    case PackedEnding::EarlyFailure:
    case PackedEnding::DataFailure:
    case PackedEnding::Deferred:
    case PackedEnding::Abandoned:
    case PackedEnding::TooLargeForMemory:
    case PackedEnding::WriteFailure: break;
  }
  return readFailed ? kUnreadableData : kDamagedLzma2Data;
}

// Decodes the open packed entry's LZMA2 stream by the library's rules; the
// close then checks the stored bytes' CRC-32, which, once all of them were
// read, says more than any disagreement of the decoded size.
DataReading ReadPackedData(ZipArchiveReader& archive, const ZipEntryInfo& info, const DataSink& sink) {
  NotingSource source(archive);
  PackedEnding failure = PackedEnding::BadSize;
  const auto bound = velazip::ReadPackedBound(source, info.uncompressedSize, failure);
  // Decoding has not begun, so false is passed and the words follow from the ending alone.
  if (!bound) return {PackedProblem(failure, false)};
  // Accepts every piece, so a check without a sink still decodes the whole stream.
  const DataSink discard = [](const std::uint8_t*, std::size_t) { return true; };
  std::uint64_t size = 0;
  velazip::PackedNotes notes;
  const PackedEnding ending =
      velazip::DecodePackedStream(source, bound->capacity, bound->statedSize, {}, sink ? sink : discard, size, &notes);
  // Returns before the close below, so a stopped reading reports no CRC-32 result; ReadEntryData
  // closes the entry.
  if (ending == PackedEnding::WriteFailure) return Stopped();
  // The size text was already accepted above, so PackedProblem's words for BadSize would blame the
  // wrong thing here.
  if (ending == PackedEnding::BadSize) return {"its LZMA2 decoder cannot be set up: out of memory"};
  if (archive.CloseCurrentEntry() == ZipStatus::CrcMismatch) return {kCrcMismatch};
  DataReading reading{PackedProblem(ending, source.readFailed())};
  // A cut is looked at first, so a cut entry gets that notice even when the sizes differ too.
  // Without a cut, a stated size of 100 and a decoded size of 90 give the second notice, and the
  // problem stays empty.
  if (ending == PackedEnding::Decoded && notes.cut) {
    reading.notice = "it was cut when it was packed: it holds the first " + std::to_string(notes.size) + " bytes";
  } else if (ending == PackedEnding::Decoded && notes.size != bound->statedSize) {
    reading.notice = "its size text states " + std::to_string(bound->statedSize) +
                     " bytes, but its data, whole by its CRC-32, decodes to " + std::to_string(notes.size);
  }
  return reading;
}

}  // namespace

DataReading ReadEntryData(ZipArchiveReader& archive, const ZipEntryInfo& info, bool packed, const DataSink& sink) {
  // The library's refusals, in the command's words.
  if (velazip::IsEncryptedEntry(info)) return {"it is encrypted", true};
  // Refusals come before the entry is opened, so there is nothing to close on these returns.
  if (!velazip::IsReadableMethod(info.method)) {
    const std::string name = MethodName(info.method);
    // MethodName falls back to "method 77" for a number it has no name for; repeating that in
    // brackets would say nothing new. Method 97 reads "97 (wavpack)".
    const std::string named = name.starts_with("method ") ? "" : " (" + name + ")";
    return {"it uses compression method " + std::to_string(info.method) + named + ", which is not supported", true};
  }
  const ZipStatus opened = archive.OpenCurrentEntry();
  // Reported as a problem without the refused flag, unlike the two cases above.
  if (opened == ZipStatus::Overlapping) {
    return {"its data overlaps another entry or the central directory (unpacking refuses it)"};
  }
  if (opened != ZipStatus::Ok) return {"its local header is damaged"};
  // The readers can return with the entry still open, after a failed read or a stop, which is why
  // a close follows for both.
  DataReading reading = packed ? ReadPackedData(archive, info, sink) : ReadPlainData(archive, info, sink);
  archive.CloseCurrentEntry();  // after a failure: the entry is left either way
  return reading;
}

// An unset variable asks for the library's default limit; a set one is first weighed against the
// machine's usable memory.
std::uint64_t DecoderWindowLimitSetting() {
  const auto mebibytes = velazip::platform::EnvironmentVariable("VELAZIP_MEMORY_MIB");
  if (!mebibytes) return velazip::codec::DecoderWindowLimit(std::nullopt);
  return velazip::codec::DecoderWindowLimit(
      velazip::MemoryLimitSetting(mebibytes, velazip::platform::UsableMemoryBytes()));
}

std::optional<std::string> ExistingArchive(const std::string& archive, Console& console) {
  const auto path = FullPath(archive);
  if (!path || !IsRegularFile(*path)) {
    // The message repeats the name as the user typed it, while the caller gets the full path.
    console.Error("no such archive: " + archive);
    return std::nullopt;
  }
  return path;
}

CheckEnd CheckArchive(const std::string& archivePath, const std::function<void(const EntryCheck&)>& onEntry) {
  const std::u16string path = PathToUtf16(archivePath);
  ZipArchiveReader archive;
  if (!archive.Open(path)) return CheckEnd::Unreadable;
  // Has to be set before the first entry is read, since the limit decides which windows are
  // refused.
  archive.SetWindowLimit(DecoderWindowLimitSetting());
  const velazip::ArchiveKind kind = velazip::KindOfArchive(archive.directory());
  const bool packed = kind == velazip::ArchiveKind::Packed;
  // An archive without entries counts as complete, and onEntry is not called.
  if (!archive.HasEntries()) return CheckEnd::Complete;

  ZipStatus at = archive.GoToFirstEntry();
  for (; at == ZipStatus::Ok; at = archive.GoToNextEntry()) {
    ZipEntryInfo info;
    // The entries before this one have already been reported through onEntry.
    if (!archive.CurrentEntryInfo(info)) return CheckEnd::Cut;
    // Folder entries hold nothing to decode, but a damaged one is damaged all the same.
    const bool decodeAsPacked = packed && info.kind != velazip::EntryKind::Folder;
    // The empty sink means the data is decoded and checked but goes nowhere.
    const DataReading reading = ReadEntryData(archive, info, decodeAsPacked, {});
    onEntry(EntryCheck{info.name, reading.problem, reading.refused, reading.notice});
  }
  // Only the first finding is returned: a directory cut short hides a wrong count, and a wrong
  // count hides a mix of packed and plain entries.
  if (at != ZipStatus::EndOfEntries) return CheckEnd::Cut;
  if (archive.CountDisagrees()) return CheckEnd::Miscounted;
  return kind == velazip::ArchiveKind::Mixed ? CheckEnd::Mixed : CheckEnd::Complete;
}

}  // namespace velazip_cli
