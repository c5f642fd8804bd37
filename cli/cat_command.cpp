// velazip cat: the named entries' bytes on standard output, decoded and
// checked as `velazip test` checks them, through the library's reading
// layers.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "archive_check.h"
#include "archive_listing.h"
#include "archive_survey.h"
#include "commands.h"
#include "container/archive_kind.h"
#include "container/zip_reader.h"
#include "interrupt.h"
#include "text.h"

namespace velazip_cli {
namespace {

using velazip::ZipArchiveReader;
using velazip::ZipEntryInfo;
using velazip::ZipStatus;

// Standard output, written piece by piece. A reader that goes away is
// noted, not fatal to the process, so that the command ends as it chooses;
// so is Ctrl-C, whose first press only asks the command to stop.
class StandardOutput {
 public:
  bool Write(const std::uint8_t* data, std::size_t size) {
    if (InterruptHandling::Requested()) return false;
    while (size > 0) {
      const ssize_t put = ::write(STDOUT_FILENO, data, size);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error_ = put < 0 ? errno : EIO;
        return false;
      }
      data += put;
      size -= static_cast<std::size_t>(put);
      written_ += static_cast<std::uint64_t>(put);
    }
    return true;
  }
  int error() const { return error_; }
  std::uint64_t written() const { return written_; }

 private:
  int error_ = 0;
  std::uint64_t written_ = 0;
};

// Positions the archive on the first entry of that name; false when none
// has it or the central directory ends before it, with `cut` set for the
// latter.
bool GoToEntry(ZipArchiveReader& archive, const std::string& name, ZipEntryInfo& info, bool& cut) {
  cut = false;
  if (!archive.HasEntries()) return false;
  ZipStatus at = archive.GoToFirstEntry();
  for (; at == ZipStatus::Ok; at = archive.GoToNextEntry()) {
    if (!archive.CurrentEntryInfo(info)) break;
    if (info.name == name) return true;
  }
  cut = at != ZipStatus::EndOfEntries;
  return false;
}

// What went out before the entry that ends the command.
std::string WrittenBefore(std::uint64_t entriesWritten, std::uint64_t bytesOfThisEntry) {
  if (entriesWritten == 0 && bytesOfThisEntry == 0) return " (nothing was written)";
  std::string text = " (written: " + CountText(entriesWritten, "whole entry", "whole entries") + " before it";
  if (bytesOfThisEntry > 0) text += ", and the first " + CountText(bytesOfThisEntry, "byte", "bytes") + " of it";
  return text + ")";
}

}  // namespace

int RunCat(const CatRequest& request, Console& console) {
  const auto archivePath = ExistingArchive(request.archive, console);
  if (!archivePath) return kExitUsage;
  const std::u16string path = PathToUtf16(*archivePath);
  ZipArchiveReader archive;
  if (!archive.Open(path)) {
    console.Error(UnreadableArchiveMessage(*archivePath, request.archive, "read"));
    return kExitFailure;
  }
  archive.SetWindowLimit(DecoderWindowLimitSetting());
  const velazip::ArchiveKind kind = velazip::KindOfArchive(archive.directory());
  if (kind == velazip::ArchiveKind::Mixed) {
    console.Error("cannot read " + request.archive +
                  ": it holds both packed and plain entries, which neither mode unpacks all of");
    return kExitFailure;
  }

  // A closed pipe is told by the write's EPIPE, so that the command ends
  // quietly as other tools do, with the status SIGPIPE would have given.
  std::signal(SIGPIPE, SIG_IGN);
  StandardOutput out;
  std::uint64_t entriesWritten = 0;
  for (const std::string& name : request.entries) {
    const std::uint64_t before = out.written();
    const auto fail = [&](const std::string& why) {
      console.Error("cannot write " + Printable(name) + " of " + request.archive + ": " + why +
                    WrittenBefore(entriesWritten, out.written() - before));
      return kExitFailure;
    };
    ZipEntryInfo info;
    bool cut = false;
    if (!GoToEntry(archive, name, info, cut)) {
      return fail(cut ? "its central directory is damaged before any entry of that name" : "no entry has that name");
    }
    if (info.kind == velazip::EntryKind::Folder) return fail("it is a folder, which holds no bytes to write");
    if (info.kind == velazip::EntryKind::Link) return fail("it is a symbolic link, whose target cat does not write");

    const DataReading reading =
        ReadEntryData(archive, info, kind == velazip::ArchiveKind::Packed,
                      [&out](const std::uint8_t* data, std::size_t size) { return out.Write(data, size); });
    if (reading.stopped && InterruptHandling::Requested()) return InterruptHandling::ExitStatus();
    if (reading.stopped && out.error() == EPIPE) return 128 + SIGPIPE;
    if (reading.stopped) {
      console.Error("cannot write " + Printable(name) + " to standard output: " + std::strerror(out.error()) +
                    WrittenBefore(entriesWritten, out.written() - before));
      return kExitFailure;
    }
    if (!reading.problem.empty()) return fail(reading.problem);
    if (!reading.notice.empty()) console.Warning(Printable(name) + ": " + reading.notice);
    ++entriesWritten;
  }
  return kExitSuccess;
}

}  // namespace velazip_cli
