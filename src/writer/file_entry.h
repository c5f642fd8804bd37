// The steps of adding one file that both writers share: naming the entry,
// asking the host at phase 1, and copying a file into the open entry in
// blocks of 64 KiB with a phase 2 report per block.
#pragma once

#include <zip.h>

#include <cstdint>
#include <optional>
#include <string>

#include "container/zip_writer.h"
#include "interface/progress.h"
#include "platform/file.h"

namespace velazip {

inline constexpr size_t kBlockSize = 65536;

struct FileEntryPlan {
  std::u16string fullPath;  // the file that is read
  std::string name;         // the UTF-8 entry name
  zip_fileinfo info{};
};

// Nothing when the path yields no entry (outside the root folder, too long,
// or a name that cannot be converted).
std::optional<FileEntryPlan> PlanFileEntry(const std::u16string& rootFolder, const std::u16string& filePath);

enum class StartAnswer { Proceed, LeaveOutAsFailure, LeaveOutAsSuccess };
// The phase 1 report of a writer.
StartAnswer AskToStart(ProgressReporter& progress, const std::u16string& filePath, const std::u16string& fullPath);

// Copies the rest of source into the open entry. Returns 0 when everything
// was copied, -1 when a read failed or the host abandoned the file, or
// minizip's error for a failed write.
int CopyIntoEntry(platform::File& source, ZipArchiveWriter& writer, ProgressReporter& progress);

}  // namespace velazip
