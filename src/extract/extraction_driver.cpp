#include "extract/extraction_driver.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "extract/entry_modes.h"
#include "extract/entry_output.h"
#include "extract/entry_times.h"
#include "extract/link_entries.h"
#include "platform/filesystem.h"
#include "platform/links.h"
#include "platform/text.h"
#include "report/messages.h"
#include "util/file_utils.h"
#include "util/string_utils.h"

namespace velazip {
namespace {

// Holds the data step's state for one archive over one extraction, whichever
// way it ends.
class ArchiveRun {
 public:
  ArchiveRun(EntryDataStep& dataStep, const std::shared_ptr<const ZipDirectory>& directory) : dataStep_(dataStep) {
    dataStep_.BeginArchive(directory);
  }
  ~ArchiveRun() { dataStep_.EndArchive(); }
  ArchiveRun(const ArchiveRun&) = delete;
  ArchiveRun& operator=(const ArchiveRun&) = delete;

 private:
  EntryDataStep& dataStep_;
};

}  // namespace

bool ExtractionDriver::DecompressFile(const std::u16string& archivePath, const std::u16string* destinationFolder) {
  CloseArchive();
  if (!OpenArchive(archivePath)) {
    if (archive_.damage().empty() || archive_.damage() == ZipDirectory::kNotZip) {
      Log(messages::kOpenArchiveFailed, archivePath);
    } else {
      Log(messages::kArchiveDamaged, archivePath, platform::Utf8ToUtf16(archive_.damage()));
    }
    return false;
  }
  const ArchiveRun run(dataStep_, archive_.directory());
  const bool extracted = ExtractAll(destinationFolder != nullptr ? destinationFolder : &defaultDestination_);
  const bool linksInside = RemoveLinksMadeToLeadOut();
  CloseArchive();
  return extracted && linksInside;
}

bool ExtractionDriver::OpenArchive(const std::u16string& archivePath) {
  CloseArchive();
  madeLinks_.Clear();
  if (archivePath.empty() || !archive_.Open(archivePath, faults_)) return false;
  const size_t dot = archivePath.rfind(u'.');
  defaultDestination_ = dot == std::u16string::npos ? archivePath : archivePath.substr(0, dot);
  archive_.SetWindowLimit(dataStep_.WindowLimit());
  umask_ = platform::ProcessUmask();
  // Each file's date converts through the zone taken up here, not looked
  // up again per entry.
  platform::TakeUpLocalTimeZone();
  return true;
}

bool ExtractionDriver::CloseArchive() {
  ApplyFolderModes();
  folders_.Release();
  return archive_.Close();
}

bool ExtractionDriver::ExtractAll(const std::u16string* destination) {
  if (!archive_.IsOpen()) return false;
  if (destination == nullptr || !CreateFolderRecursive(*destination)) {
    Log(messages::kFolderCreationFailed, destination != nullptr ? *destination : std::u16string());
    return false;
  }
  // From here on the destination is the folder opened now, wherever its
  // path leads later.
  if (const platform::Status held = folders_.Hold(*destination); !held.ok()) {
    Log(messages::kDestinationFailed, *destination, ErrorText{held.code()});
    return false;
  }
  // Workers may write the files of entries decoded ahead into it, under
  // temporary names; a call's faults see every file written in turn.
  if (faults_ == nullptr) {
    dataStep_.WriteFilesAhead(folders_.destination(), umask_);
  }
  if (!archive_.HasEntries()) {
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
    // The walk ends well only where the central directory ends; a record
    // that cannot be read before that leaves entries unvisited. An end
    // record that counts otherwise is damaged as well, though every entry
    // was reached.
    if (next == ZipStatus::EndOfEntries && !archive_.CountDisagrees()) return true;
    Log(messages::kNextEntryFailed);
    return false;
  }
}

bool ExtractionDriver::ExtractCurrentEntry(const std::u16string& destination) {
  if (!archive_.IsOpen()) return false;
  // The destination is made and opened once, when the chain does not hold
  // it yet; after that its path is never looked at again, so that moving
  // it, or putting a link or another folder at its path, changes nothing of
  // where entries go.
  if (!folders_.Holds(destination)) {
    platform::Status held = CreateFolderRecursive(destination);
    if (held.ok()) held = folders_.Hold(destination);
    if (!held.ok()) {
      Log(messages::kDestinationFailed, destination, ErrorText{held.code()});
      return false;
    }
  }
  ZipEntryInfo entry;
  archive_.CurrentEntryInfo(entry);  // a failed read leaves an empty name, refused below

  EntryTarget target;
  if (!PlanTarget(destination, entry, target)) return false;
  // A folder entry's MS-DOS attributes mean nothing for a folder here (only
  // the read-only bit is mapped, and only onto files); a Unix mode is given
  // once the folder's entries are written (ApplyFolderModes).
  const ModeKind modeKind = EntryModeKind(entry);

  // Nothing of the entry is made before the host has said go on: a skipped
  // entry leaves no folders behind.
  const int32_t answer = progress_.ReportItem(target.isDirectory ? kPhaseFinish : kPhaseStart, target.name, target.path,
                                              target.isDirectory);
  if (answer == ProgressStop) return false;
  if (answer == ProgressSkip) return true;
  if (target.isDirectory) {
    if (EnterFolders(target, target.components.size()) == nullptr) return false;
    if (modeKind == ModeKind::Folder && !target.components.empty()) {
      folderModes_.push_back(FolderMode{target.components, PermissionsToApply(entry, umask_)});
    }
    return true;
  }
  if (const TargetRefusal refusal = DataRefusal(entry); refusal != TargetRefusal::None) {
    return LogRefusal(refusal, entry, target);
  }
  if (modeKind == ModeKind::Link) return ExtractLink(entry, target);
  return ExtractFileData(entry, target);
}

const platform::Folder* ExtractionDriver::EnterFolders(const EntryTarget& target, size_t count) {
  platform::Status entered;
  const platform::Folder* folder = folders_.Enter(target.components, count, &entered);
  // Folders held from an entry before may have been moved while the host had
  // the entry's report.
  if (folder != nullptr && !folders_.StillInPlace()) {
    entered = platform::Status::Failed(platform::Operation::Open, ELOOP);
    folder = nullptr;
  }
  if (folder != nullptr) return folder;
  using Failure = EntryOutput::Failure;
  LogOutputFailure(entered.code() == ELOOP ? Failure::ThroughLink : Failure::Folders, entered.code(), target);
  return nullptr;
}

std::u16string ExtractionDriver::FolderOfTarget(const EntryTarget& target) {
  std::u16string folder = target.path;
  if (target.isDirectory) {
    if (!folder.empty() && folder.back() == platform::kSeparator) folder.pop_back();
    return folder;
  }
  const size_t cut = folder.rfind(platform::kSeparator);
  folder.resize(cut == std::u16string::npos ? 0 : std::max<size_t>(cut, 1));
  return folder;
}

void ExtractionDriver::LogOutputFailure(EntryOutput::Failure failure, int error, const EntryTarget& target) const {
  using Failure = EntryOutput::Failure;
  if (failure == Failure::None) return;
  if (failure == Failure::ThroughLink) {
    Log(messages::kEntryThroughLink, target.joined);
  } else if (StopsEveryWrite(error)) {
    Log(messages::kOutputStopped, FolderOfTarget(target), ErrorText{error});
  } else if (failure == Failure::Folders) {
    Log(messages::kCreateFilePathFailed, target.path, ErrorText{error});
  } else if (failure == Failure::Creation) {
    Log(messages::kCannotOpenForWriting, target.path, ErrorText{error});
  } else if (failure == Failure::Placing && error == EEXIST) {
    Log(messages::kEntryFileReplaced, target.path);
  } else {
    Log(messages::kEntryWriteFailed, target.path, ErrorText{error});
  }
}

bool ExtractionDriver::PlanTarget(const std::u16string& destination, const ZipEntryInfo& entry, EntryTarget& target) {
  const TargetRefusal refusal = PlanEntryTarget(destination, entry, target);
  return refusal == TargetRefusal::None || LogRefusal(refusal, entry, target);
}

bool ExtractionDriver::LogRefusal(TargetRefusal refusal, const ZipEntryInfo& entry, const EntryTarget& target) {
  switch (refusal) {
    case TargetRefusal::None: return true;
    case TargetRefusal::LeavesDestination: Log(messages::kEntryLeavesDestination, target.joined); break;
    case TargetRefusal::BadName: Log(messages::kEntryBadName, target.joined); break;
    case TargetRefusal::Encrypted: Log(messages::kEntryEncrypted, target.joined); break;
    case TargetRefusal::UnsupportedMethod:
      Log(messages::kEntryUnsupportedMethod, static_cast<int32_t>(entry.method), target.joined);
      break;
    case TargetRefusal::PathTooLong: Log(messages::kEntryPathTooLong, target.joined); break;
  }
  return false;
}

bool ExtractionDriver::ExtractFileData(const ZipEntryInfo& entry, const EntryTarget& target) {
  // Only the low 16 bits are Windows attributes; archives from other systems
  // keep a file mode above them. A read-only file is made writable and made
  // read-only once its data and date are set, whether it is new or replaces
  // a file.
  const uint32_t attributes = entry.externalAttributes & 0xFFFF;
  // Made at the first byte written: an entry that fails before it (its data
  // cannot be opened, its size text or stream is refused) makes nothing.
  EntryOutput output(folders_, target, attributes & ~platform::kAttributeReadOnly, faults_);
  const std::optional<bool> written = WriteEntryData(entry, target.path, output, true);
  if (!written) {
    LogOutputFailure(output.failure(), output.error(), target);
    output.Discard();
    return false;
  }
  bool whole = *written;
  // A file written ahead stands under its name already, with its date and
  // mode. An empty file has had no byte to make it.
  if (whole && !output.placed()) {
    whole = output.Open();
    if (whole) FinishEntryFile(output.file(), entry, umask_);
    whole = whole && output.PutInPlace();
  }
  if (!whole) {
    LogOutputFailure(output.failure(), output.error(), target);
    output.Discard();
  }
  progress_.ReportItem(kPhaseFinish, target.name, target.path, false);
  return whole;
}

std::optional<bool> ExtractionDriver::WriteEntryData(const ZipEntryInfo& entry, const std::u16string& path,
                                                     EntrySink& output, bool outputTellsItsFailures) {
  const ZipStatus opened = archive_.OpenCurrentEntry();
  if (opened != ZipStatus::Ok) {
    Log(opened == ZipStatus::Overlapping ? messages::kEntryOverlaps : messages::kOpenEntryFailed, path);
    return std::nullopt;
  }
  const DataStepOutcome outcome = dataStep_.Run(archive_, entry, output, progress_);
  // Before its first block: no close, no finishing steps.
  if (outcome.ending() == DataStepOutcome::Ending::EarlyFailure) {
    CheckDataEnding(outcome, ZipStatus::Ok, false, path);
    return std::nullopt;
  }
  // A CRC-32 mismatch of data that does match the CRC-32 but not the
  // stated size is told as what it is. Data decoded ahead was not read
  // here: what is left is read to judge it the same way.
  if (outcome.ending() == DataStepOutcome::Ending::CrcMismatch) archive_.DrainCurrentEntry();
  const ZipStatus closed = archive_.CloseCurrentEntry();
  // The output names its own failure, with what it was doing.
  if (outcome.ending() == DataStepOutcome::Ending::WriteFailure && outputTellsItsFailures) return false;
  const bool sizeAlone = archive_.SizeAloneDisagrees(entry);
  const bool whole = CheckDataEnding(outcome, closed, sizeAlone, path);
  if (whole) LogNote(outcome.note(), path);
  return whole;
}

void ExtractionDriver::LogNote(const DataNote& note, const std::u16string& path) const {
  const std::u16string stated = platform::Utf8ToUtf16(std::to_string(note.statedSize));
  const std::u16string decoded = platform::Utf8ToUtf16(std::to_string(note.decodedSize));
  switch (note.kind) {
    case DataNote::Kind::None: return;
    case DataNote::Kind::SizeTextDiffers:
      LogMessage(route_, kLevelWarning, component_, messages::kEntrySizeTextDiffers, stated, decoded, path);
      return;
    case DataNote::Kind::SizeTextSpelled:
      LogMessage(route_, kLevelWarning, component_, messages::kEntrySizeTextSpelled, path);
      return;
    case DataNote::Kind::CutWhenPacked:
      LogMessage(route_, kLevelWarning, component_, messages::kEntryCutWhenPacked, decoded, path);
      return;
  }
}

bool ExtractionDriver::ExtractLink(const ZipEntryInfo& entry, const EntryTarget& target) {
  // Room for the target's text, encoded or not (a packed entry's stored
  // bytes hold a few more than the text); anything longer is not a link.
  constexpr uint64_t kLinkDataLimit = kLongestLinkTarget + 64;
  if (entry.uncompressedSize > kLinkDataLimit) {
    Log(messages::kEntryLeavesDestination, target.joined);
    return false;
  }
  platform::Status opened;
  platform::File data = platform::MemoryFile(&opened);
  if (!data.IsOpen()) {
    Log(messages::kCannotOpenForWriting, target.path, ErrorText{opened.code()});
    return false;
  }
  FileSink sink(data);
  const std::optional<bool> written = WriteEntryData(entry, target.path, sink, false);
  if (!written) return false;
  bool made = *written;
  if (made) {
    const std::vector<std::u16string> linkFolder(target.components.begin(), target.components.end() - 1);
    const std::optional<std::string> linkTarget = ReadSmallFile(data, kLongestLinkTarget);
    made = false;
    const platform::Folder* folder = nullptr;
    if (!linkTarget || !LinkTargetStaysInside(linkFolder, *linkTarget)) {
      Log(messages::kEntryLeavesDestination, target.joined);
    } else if ((folder = EnterFolders(target, linkFolder.size())) == nullptr) {
      // told
    } else if (!FollowedTargetStaysInside(folders_.Held(), *linkTarget, madeLinks_)) {
      Log(messages::kEntryLeavesDestination, target.joined);
    } else if (const platform::Status linked = platform::CreateLinkAt(*folder, target.components.back(), *linkTarget);
               !linked.ok()) {
      Log(messages::kCannotCreateLink, target.path, ErrorText{linked.code()});
    } else {
      madeLinks_.Record(*folder, MadeLinks::Link{target.components, target.joined, *linkTarget});
      made = true;
    }
  }
  progress_.ReportItem(kPhaseFinish, target.name, target.path, false);
  return made;
}

bool ExtractionDriver::RemoveLinksMadeToLeadOut() {
  const platform::Folder& destination = folders_.destination();
  if (madeLinks_.links().empty() || !destination.IsOpen()) return true;
  const std::vector<std::u16string> removed = RemoveLinksLeadingOut(destination, madeLinks_);
  for (const std::u16string& path : removed) Log(messages::kEntryLeavesDestination, path);
  return removed.empty();
}

void ExtractionDriver::ApplyFolderModes() {
  // Deepest first: a folder is changed before the folders above it, which
  // may then no longer let it be reached.
  std::stable_sort(folderModes_.begin(), folderModes_.end(),
                   [](const FolderMode& a, const FolderMode& b) { return a.components.size() > b.components.size(); });
  for (const FolderMode& pending : folderModes_) {
    const platform::Folder* parent = folders_.Enter(pending.components, pending.components.size() - 1);
    if (parent != nullptr) platform::SetChildFolderMode(*parent, pending.components.back(), pending.permissions);
  }
  folderModes_.clear();
}

bool ExtractionDriver::CheckDataEnding(const DataStepOutcome& outcome, const ZipStatus& closed, bool sizeAlone,
                                       const std::u16string& path) const {
  using Ending = DataStepOutcome::Ending;
  const char16_t* mismatch = sizeAlone ? messages::kEntrySizeMismatch : messages::kEntryCrcMismatch;
  switch (outcome.ending()) {
    case Ending::Written:
      if (closed != ZipStatus::CrcMismatch) return true;
      Log(mismatch, path);
      return false;
    case Ending::CrcMismatch: Log(mismatch, path); return false;
    case Ending::DataFailure:
      Log(outcome.message() != nullptr ? outcome.message() : messages::kEntryDataFailed, path);
      return false;
    case Ending::WriteFailure: Log(messages::kEntryWriteFailed, path, ErrorText{outcome.error()}); return false;
    case Ending::WindowTooLarge: {
      const auto mebibytes = [](uint64_t bytes) {
        return platform::Utf8ToUtf16(std::to_string((bytes + (uint64_t{1} << 20) - 1) >> 20));
      };
      Log(messages::kEntryWindowTooLarge, mebibytes(outcome.note().decodedSize), mebibytes(outcome.note().statedSize),
          path);
      return false;
    }
    case Ending::EarlyFailure:
      if (outcome.message() != nullptr) Log(outcome.message(), path);
      return false;
    case Ending::Abandoned: return false;  // the host's own answer: nothing to tell it
  }
  return false;
}

}  // namespace velazip
