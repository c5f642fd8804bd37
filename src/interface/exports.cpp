// The exported functions: argument and mode tests, one handler per call, and
// the mapping of its true or false to 0 or 1; the log receivers' setters and
// the version. No C++ exception
// crosses this boundary; one that reaches it (memory exhaustion, say) makes
// the call fail with 1.
//
// The layers and threads: docs/design.md
#include <string>

#include "extract/unzip_handler.h"
#include "extract/vela_unzip_handler.h"
#include "interface/seamed_calls.h"
#include "platform/filesystem.h"
#include "platform/machine.h"
#include "report/logging.h"
#include "util/memory_budget.h"
#include "util/settings.h"
#include "velazip/velazip.h"
#include "writer/vela_zip_handler.h"
#include "writer/zip_handler.h"

namespace velazip {
namespace {

constexpr int32_t kResultSuccess = 0;
constexpr int32_t kResultFailure = 1;
constexpr int32_t kPlainMode = 0;
constexpr int32_t kPackedMode = 1;

int32_t ResultOf(bool succeeded) { return succeeded ? kResultSuccess : kResultFailure; }

template <typename Operation>
int32_t Contained(Operation operation) noexcept {
  try {
    return operation();
  } catch (...) {
    return kResultFailure;
  }
}

// The settings of one call, read from the environment and the machine when
// it begins: its memory budget counts what every call in the process holds.
class CallSettings {
 public:
  explicit CallSettings(const CallSeams& seams)
      : memory_(MemoryLimitSetting(platform::EnvironmentVariable("VELAZIP_MEMORY_MIB"), platform::UsableMemoryBytes()),
                ProcessMemoryInUse()),
        settings_{
            WorkerCountSetting(platform::EnvironmentVariable("VELAZIP_THREADS"), platform::UsableProcessorCount()),
            &memory_, platform::EnvironmentVariable("VELAZIP_MEMORY_MIB").has_value(), seams.faults, seams.probes} {}
  CallSettings(const CallSettings&) = delete;
  CallSettings& operator=(const CallSettings&) = delete;

  const Settings& settings() const { return settings_; }

 private:
  MemoryBudget memory_;
  const Settings settings_;
};

// Packed mode walks the folder as the root of every entry name, so it ends in
// a separator whatever the host wrote.
std::u16string WithTrailingSeparator(const char16_t* folder) {
  std::u16string working(folder);
  if (!working.empty() && working.back() != platform::kSeparator) working.push_back(platform::kSeparator);
  return working;
}

int32_t CompressFolder(const CallSeams& seams, const char16_t* folder, const char16_t* archive, int32_t mode,
                       ProgressCallback callback, void* context) {
  if (folder == nullptr || archive == nullptr) return kResultFailure;
  const CallSettings call(seams);
  if (mode == kPackedMode) {
    Vela::VelaZipHandler handler(call.settings());
    handler.InstallCallback(callback, context);
    return ResultOf(handler.CompressFolder(WithTrailingSeparator(folder), archive));
  }
  if (mode == kPlainMode) {
    ZipHandler handler(call.settings());
    handler.InstallCallback(callback, context);
    return ResultOf(handler.CompressFolder(folder));
  }
  return kResultFailure;
}

int32_t DecompressFile(const CallSeams& seams, const char16_t* archive, const char16_t* destination, int32_t mode,
                       ProgressCallback callback, void* context) {
  if (archive == nullptr || destination == nullptr) return kResultFailure;
  const std::u16string destinationFolder(destination);
  const CallSettings call(seams);
  if (mode == kPlainMode) {
    UnzipHandler handler(call.settings());
    handler.InstallCallback(callback, context);
    return ResultOf(handler.DecompressFile(archive, &destinationFolder));
  }
  if (mode == kPackedMode) {
    Vela::VelaUnzipHandler handler(call.settings());
    handler.InstallCallback(callback, context);
    return ResultOf(handler.DecompressFile(archive, &destinationFolder));
  }
  return kResultFailure;
}

}  // namespace

int32_t CompressFolderWith(const CallSeams& seams, const char16_t* folder, const char16_t* archive, int32_t mode,
                           ProgressCallback callback, void* context) noexcept {
  return Contained([&] { return CompressFolder(seams, folder, archive, mode, callback, context); });
}

int32_t DecompressFileWith(const CallSeams& seams, const char16_t* archive, const char16_t* destination, int32_t mode,
                           ProgressCallback callback, void* context) noexcept {
  return Contained([&] { return DecompressFile(seams, archive, destination, mode, callback, context); });
}

}  // namespace velazip

extern "C" {

VELAZIP_API int32_t velazipCompressFolder(const char16_t* folder, const char16_t* archive, int32_t mode,
                                          ProgressCallback callback, void* context) {
  return velazip::CompressFolderWith({}, folder, archive, mode, callback, context);
}

VELAZIP_API int32_t velazipDecompressFile(const char16_t* archive, const char16_t* destination, int32_t mode,
                                          ProgressCallback callback, void* context) {
  return velazip::DecompressFileWith({}, archive, destination, mode, callback, context);
}

VELAZIP_API int32_t velazipSetLogger(LogCallback logFunction, LoggerObject* logObject) {
  velazip::SetLogReceivers(logFunction, logObject);
  return 0;
}

VELAZIP_API int32_t velazipSetMessageReceiver(VelazipMessageReceiver receiver, void* context) {
  return velazip::SetMessageReceiver(receiver, context) ? velazip::kResultSuccess : velazip::kResultFailure;
}

// The build gives the project's version, and its parts, to this file alone.
VELAZIP_API uint32_t velazipVersion(const char** text) {
  static_assert(VELAZIP_VERSION_MINOR < 100 && VELAZIP_VERSION_PATCH < 100, "the number holds two digits of each");
  if (text != nullptr) *text = VELAZIP_VERSION_TEXT;
  return VELAZIP_VERSION_MAJOR * 10000u + VELAZIP_VERSION_MINOR * 100u + VELAZIP_VERSION_PATCH;
}

}  // extern "C"
