#include "extract/extraction_driver.h"

#include <vector>

#include "container/entry_names.h"
#include "platform/filesystem.h"
#include "report/messages.h"
#include "util/file_utils.h"
#include "util/string_utils.h"

namespace velazip {
namespace {

using platform::kSeparator;

// minizip's reader keeps walking past the end record's count when that count
// is 0xFFFF; the walk then ends at the first record it cannot read.
constexpr uint64_t kCountOfLargeArchives = 0xFFFF;

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool IsAbsoluteName(const std::u16string& name) {
  return (!name.empty() && name.front() == kSeparator) || (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == u':');
}

// The name's components with "." and ".." resolved; false when ".." climbs
// above the destination.
bool ResolveComponents(const std::u16string& name, std::vector<std::u16string>& components) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find(kSeparator, start);
    if (end == std::u16string::npos) end = name.size();
    const std::u16string part = name.substr(start, end - start);
    if (part == u"..") {
      if (components.empty()) return false;
      components.pop_back();
    } else if (!part.empty() && part != u".") {
      components.push_back(part);
    }
    start = end + 1;
  }
  return true;
}

std::u16string JoinFolder(const std::u16string& folder, const std::u16string& rest) {
  if (folder.empty() || folder.back() == kSeparator) return folder + rest;
  return folder + kSeparator + rest;
}

// Holds the data step's state for one archive over one extraction, whichever
// way it ends.
class ArchiveRun {
 public:
  ArchiveRun(EntryDataStep& dataStep, const std::u16string& archivePath) : dataStep_(dataStep) {
    dataStep_.BeginArchive(archivePath);
  }
  ~ArchiveRun() { dataStep_.EndArchive(); }
  ArchiveRun(const ArchiveRun&) = delete;
  ArchiveRun& operator=(const ArchiveRun&) = delete;

 private:
  EntryDataStep& dataStep_;
};

}  // namespace

struct ExtractionDriver::EntryTarget {
  std::u16string name;  // the entry name as reported, '/' separators
  std::u16string path;  // where it is written
  bool isDirectory = false;
};

bool ExtractionDriver::DecompressFile(const std::u16string& archivePath, const std::u16string* destinationFolder) {
  CloseArchive();
  const ArchiveRun run(dataStep_, archivePath);
  if (!OpenArchive(archivePath)) {
    Log(messages::kOpenArchiveFailed, archivePath);
    return false;
  }
  const bool extracted = ExtractAll(destinationFolder != nullptr ? destinationFolder : &defaultDestination_);
  CloseArchive();
  return extracted;
}

bool ExtractionDriver::OpenArchive(const std::u16string& archivePath) {
  CloseArchive();
  if (archivePath.empty() || !archive_.Open(archivePath)) return false;
  const size_t dot = archivePath.rfind(u'.');
  defaultDestination_ = dot == std::u16string::npos ? archivePath : archivePath.substr(0, dot);
  return true;
}

bool ExtractionDriver::CloseArchive() { return archive_.Close(); }

bool ExtractionDriver::ExtractAll(const std::u16string* destination) {
  if (!archive_.IsOpen()) return false;
  if (destination == nullptr || !CreateFolderRecursive(*destination)) {
    Log(messages::kFolderCreationFailed, destination != nullptr ? *destination : std::u16string());
    return false;
  }
  uint64_t count = 0;
  if (!archive_.EntryCount(count) || count == 0) {
    Log(messages::kNoFileCount);
    return false;
  }
  if (archive_.GoToFirstEntry() != ZipStatus::Ok) {
    Log(messages::kNoFirstFile);
    return false;
  }
  for (;;) {
    if (!ExtractCurrentEntry(*destination)) return false;
    const ZipStatus next = archive_.GoToNextEntry();
    if (next == ZipStatus::Ok) continue;
    if (next == ZipStatus::EndOfEntries || count == kCountOfLargeArchives) return true;
    Log(messages::kNextEntryFailed);
    return false;
  }
}

bool ExtractionDriver::ExtractCurrentEntry(const std::u16string& destination) {
  if (!archive_.IsOpen()) return false;
  if (!CreateFolderRecursive(destination)) {
    Log(messages::kDestinationFailed, destination, LastErrorTextArg());
    return false;
  }
  ZipEntryInfo entry;
  archive_.CurrentEntryInfo(entry);  // a failed read leaves an empty name, refused below

  EntryTarget target;
  if (!PlanTarget(destination, entry, target)) return false;

  const std::u16string folder = target.isDirectory ? target.path : target.path.substr(0, target.path.rfind(kSeparator));
  if (!CreateFolderRecursive(folder)) {
    Log(messages::kCreateFilePathFailed, target.path, LastErrorTextArg());
    return false;
  }
  const uint32_t attributes = entry.externalAttributes;
  if (target.isDirectory && attributes != 0 && attributes != platform::kInvalidAttributes) {
    platform::SetAttributes(target.path, attributes);
  }

  const int32_t answer =
      progress_.ReportItem(target.isDirectory ? kPhaseFinish : kPhaseStart, target.name, target.path, target.isDirectory);
  if (answer == ProgressStop) return false;
  if (answer == ProgressSkip || target.isDirectory) return true;
  return ExtractFileData(entry, target);
}

bool ExtractionDriver::PlanTarget(const std::u16string& destination, const ZipEntryInfo& entry, EntryTarget& target) {
  target.name = DecodeEntryName(entry.name, entry.versionMadeBy);
  for (char16_t& c : target.name) {
    if (c == u'\\') c = kSeparator;
  }
  target.isDirectory = !target.name.empty() && target.name.back() == kSeparator;
  const std::u16string joined = JoinFolder(destination, target.name);

  std::vector<std::u16string> components;
  if (IsAbsoluteName(target.name) || !ResolveComponents(target.name, components)) {
    Log(messages::kEntryLeavesDestination, joined);
    return false;
  }
  if (components.empty() && !target.isDirectory) {
    Log(messages::kEntryBadName, joined);
    return false;
  }
  if (!target.isDirectory) {
    if ((entry.flags & kZipFlagEncrypted) != 0) {
      Log(messages::kEntryEncrypted, joined);
      return false;
    }
    if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
      Log(messages::kEntryUnsupportedMethod, static_cast<int32_t>(entry.method), joined);
      return false;
    }
  }

  // Folders below the destination must be real folders: a symbolic link
  // there could lead the entry anywhere.
  std::u16string path = destination;
  const size_t folderCount = target.isDirectory ? components.size() : components.size() - 1;
  for (size_t i = 0; i < components.size(); ++i) {
    path = JoinFolder(path, components[i]);
    if (i < folderCount && platform::IsSymbolicLink(path)) {
      Log(messages::kEntryThroughLink, joined);
      return false;
    }
  }
  if (target.isDirectory) path = JoinFolder(path, u"");
  if (!platform::FitsPathLimit(path)) {
    Log(messages::kEntryPathTooLong, joined);
    return false;
  }
  target.path = std::move(path);
  return true;
}

bool ExtractionDriver::ExtractFileData(const ZipEntryInfo& entry, const EntryTarget& target) {
  // Only the low 16 bits are Windows attributes; archives from other systems
  // keep a file mode above them. A read-only file is made writable and made
  // read-only once its data and date are set, whether it is new or replaces
  // a file.
  const uint32_t attributes = entry.externalAttributes & 0xFFFF;
  platform::File output = platform::File::Open(target.path, platform::FileAccess::Write,
                                               platform::FileCreation::CreateAlways,
                                               attributes & ~platform::kAttributeReadOnly);
  if (!output.IsOpen()) {
    Log(messages::kCannotOpenForWriting, target.path, LastErrorTextArg());
    return false;
  }
  if (archive_.OpenCurrentEntry() != ZipStatus::Ok) {
    Log(messages::kOpenEntryFailed, target.path);
    return false;
  }

  const DataStepOutcome outcome = dataStep_.Run(archive_, entry, output, progress_);
  if (outcome.ending() == DataStepOutcome::Ending::EarlyFailure) {
    // The empty file stays as created; the entry ends without finishing
    // steps or phase 3 report.
    if (outcome.message() != nullptr) Log(outcome.message(), target.path);
    return false;
  }

  output.Close();
  const bool whole = CheckDataEnding(outcome, archive_.CloseCurrentEntry(), target.path);
  if (whole) {
    SetFileTimesFromDosDate(target.path, entry.dosDateTime);
    if ((attributes & platform::kAttributeReadOnly) != 0) platform::SetAttributes(target.path, attributes);
  }

  progress_.ReportItem(kPhaseFinish, target.name, target.path, false);
  return whole;
}

bool ExtractionDriver::CheckDataEnding(const DataStepOutcome& outcome, ZipStatus closed,
                                       const std::u16string& path) const {
  using Ending = DataStepOutcome::Ending;
  switch (outcome.ending()) {
    case Ending::Written:
      if (closed != ZipStatus::CrcMismatch) return true;
      Log(messages::kEntryCrcMismatch, path);
      return false;
    case Ending::CrcMismatch: Log(messages::kEntryCrcMismatch, path); return false;
    case Ending::DataFailure: Log(messages::kEntryDataFailed, path); return false;
    case Ending::WriteFailure: Log(messages::kEntryWriteFailed, path, ErrorText{outcome.error()}); return false;
    case Ending::Abandoned:  // the host's own answer: nothing to tell it
    case Ending::EarlyFailure: return false;
  }
  return false;
}

}  // namespace velazip
