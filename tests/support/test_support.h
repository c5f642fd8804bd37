// Helpers shared by the tests: scratch folders, files, subprocesses, and
// recorders for log messages and progress reports.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "codec/byte_streams.h"
#include "interface/seamed_calls.h"
#include "platform/file.h"
#include "util/settings.h"
#include "velazip/velazip.h"

namespace velazip::testing {

namespace fs = std::filesystem;

// How long a test waits for another thread at most: far beyond any run, it
// only turns a hang into a failure, so that the scratch folder is removed.
inline constexpr std::chrono::seconds kHangBound{60};
// Polls done() until it holds; false, and a failure naming what, after
// kHangBound.
bool WaitUntil(const std::function<bool()>& done, const std::string& what);
// Waits for future to be ready; false, and a failure naming what, after
// kHangBound.
bool WaitFor(const std::future<void>& future, const std::string& what);
bool WaitFor(const std::shared_future<void>& future, const std::string& what);

std::u16string U16(const std::string& utf8);
std::string U8(const std::u16string& text);
std::string U8(const char16_t* text);  // empty for null
inline std::u16string U16(const fs::path& path) { return U16(path.string()); }

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it.
// A folder of the test's own below $TMPDIR, removed with everything in it when
// the object goes, or, in the child process of EXPECT_EXIT (which ends
// without running destructors), when RunAndExit ends that child.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

  // Removes the folders that this process made and that are still there.
  static void RemoveThoseOfThisProcess();

 private:
  void Remove() const;

  fs::path path_;
  pid_t owner_;  // a forked child shares the parent's folders and must not remove them
};

void WriteFile(const fs::path& path, const std::string& content);
std::string ReadFile(const fs::path& path);
// The permission bits of what the path names, links not followed.
uint32_t PermissionsOf(const fs::path& path);
// Deterministic bytes that do not compress.
std::string RandomBytes(size_t size, uint32_t seed = 1);
// Relative path -> content for every regular file below root (folders end in '/').
// With followFolderLinks, a symbolic link to a folder is listed with what it
// holds, as a walk that follows links sees it.
std::vector<std::pair<std::string, std::string>> SnapshotTree(const fs::path& root, bool followFolderLinks = false);
// The files of a snapshot, without its folders.
std::vector<std::pair<std::string, std::string>> FilesOf(const std::vector<std::pair<std::string, std::string>>& tree);

struct CommandResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};
// Runs a shell command line, capturing its output.
CommandResult Run(const std::string& commandLine);
// The same, under a name test bodies see (they are members of
// ::testing::Test, whose Run hides ours).
CommandResult Shell(const std::string& commandLine);
// The command-line tool's run with its standard output and error apart.
struct CliOutcome {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs the command-line tool in `folder` with `arguments` (a shell line),
// standard input from `input` and the two outputs on files of `scratch`
// (files, not pipes, so neither can fill up and block), removed once read.
CliOutcome RunCliIn(const ScratchFolder& scratch, const fs::path& folder, const std::string& arguments,
                    const std::string& input = "/dev/null");
// Whether a program of that name is on the PATH.
bool HaveTool(const std::string& name);
std::string Quote(const fs::path& path);

// The archive modes, as the public header names them.
inline constexpr int32_t kPlain = VELAZIP_MODE_PLAIN;
inline constexpr int32_t kPacked = VELAZIP_MODE_PACKED;

// Faults as plain functions: whether a read or write of size bytes fails
// (*errorCode its errno, EIO unless set), whether an open fails (EACCES
// unless set). They run on any thread of the call.
using FileFaultHook = bool (*)(platform::FileOperation operation, size_t size, int* errorCode);
using OpenFaultHook = bool (*)(const std::u16string& path, platform::FileAccess access, int* errorCode);

// File fault hooks: every write fails for want of room (ENOSPC), every read
// with an input/output error (EIO).
bool FailEveryWrite(platform::FileOperation operation, size_t size, int* errorCode);
bool FailEveryRead(platform::FileOperation operation, size_t size, int* errorCode);

// A call's faults made of hooks; either may be null.
class HookedFaults final : public platform::FileFaults {
 public:
  explicit HookedFaults(FileFaultHook files = nullptr, OpenFaultHook opens = nullptr) : files_(files), opens_(opens) {}
  bool FailsOpen(const std::u16string& path, platform::FileAccess access, int* errorCode) const override {
    return opens_ != nullptr && opens_(path, access, errorCode);
  }
  bool Fails(platform::FileOperation operation, size_t size, int* errorCode) const override {
    return files_ != nullptr && files_(operation, size, errorCode);
  }
  // Null when neither hook is set: a call without faults.
  const platform::FileFaults* OrNull() const { return files_ != nullptr || opens_ != nullptr ? this : nullptr; }

 private:
  FileFaultHook files_;
  OpenFaultHook opens_;
};

// Faults of a file opened before the test knows when they should strike:
// the hook is asked only once armed.
class ArmedFaults final : public platform::FileFaults {
 public:
  explicit ArmedFaults(FileFaultHook files) : files_(files) {}
  bool FailsOpen(const std::u16string&, platform::FileAccess, int*) const override { return false; }
  bool Fails(platform::FileOperation operation, size_t size, int* errorCode) const override {
    return armed.load() && files_(operation, size, errorCode);
  }
  std::atomic<bool> armed{false};

 private:
  FileFaultHook files_;
};

// What the calls a test makes through Compress, Decompress and the
// TestSettings it makes are handed, as the guards below set it for their
// life: on the test's own thread, while no call runs.
struct TestSeams {
  FileFaultHook files = nullptr;
  OpenFaultHook opens = nullptr;
  CallProbes probes;
};
TestSeams& CurrentTestSeams();

// Sets one of the hooks the test's calls carry as their faults for the life
// of the object and restores the one before however the test ends.
class FaultHookGuard {
 public:
  explicit FaultHookGuard(FileFaultHook hook);
  explicit FaultHookGuard(OpenFaultHook hook);
  ~FaultHookGuard();
  FaultHookGuard(const FaultHookGuard&) = delete;
  FaultHookGuard& operator=(const FaultHookGuard&) = delete;

 private:
  bool opens_;  // which kind of hook it set
  FileFaultHook savedFiles_ = nullptr;
  OpenFaultHook savedOpens_ = nullptr;
};

// The test's calls leave files larger than bytes to be read in their turn,
// after the host's first answer, for the life of the object.
class ScopedLargestFileAhead {
 public:
  explicit ScopedLargestFileAhead(uint64_t bytes);
  ~ScopedLargestFileAhead();
  ScopedLargestFileAhead(const ScopedLargestFileAhead&) = delete;
  ScopedLargestFileAhead& operator=(const ScopedLargestFileAhead&) = delete;

 private:
  uint64_t saved_;
};

// Sets the probes the test's calls carry for the life of the object and
// restores the ones before.
class ScopedProbes {
 public:
  explicit ScopedProbes(const CallProbes& probes);
  ~ScopedProbes();
  ScopedProbes(const ScopedProbes&) = delete;
  ScopedProbes& operator=(const ScopedProbes&) = delete;

 private:
  CallProbes saved_;
};

// One log call as the library made it, with its format rendered.
struct LoggedMessage {
  int32_t level = 0;
  std::string product;  // empty for calls through the logger object
  std::string component;
  std::string format;
  std::string text;
  bool throughObject = false;
};

// Installs a log function (and optionally an object) for the life of the
// recorder and restores empty receivers afterwards.
class LogRecorder {
 public:
  explicit LogRecorder(bool installFunction = true, bool installObject = false);
  ~LogRecorder();
  const std::vector<LoggedMessage>& messages() const;
  bool Contains(const std::string& textFragment) const;
  std::vector<LoggedMessage> AtLevel(int32_t level) const;
  void Clear();
};

// One progress report, copied out of the record.
struct Report {
  int32_t phase;
  uint32_t byteCount;
  std::string name;
  std::string path;
  bool isDirectory;
  bool hasTexts;
};

// Records every report; answer(report, index) decides the answer (0 by default).
class ProgressRecorder {
 public:
  using Answer = std::function<int32_t(const Report&, size_t index)>;
  explicit ProgressRecorder(Answer answer = {}) : answer_(std::move(answer)) {}
  static int32_t Callback(ProgressInfo* info);
  void* context() { return this; }
  const std::vector<Report>& reports() const { return reports_; }
  // Phases and counts as "1 2:65536 3" for compact comparisons.
  std::string Sequence() const;

 private:
  Answer answer_;
  std::vector<Report> reports_;
};

// The library's entry points with UTF-8 paths, each call handed the test's
// current seams (CurrentTestSeams).
int32_t Compress(const fs::path& folder, const fs::path& archive, int32_t mode, ProgressRecorder* progress = nullptr);
int32_t Decompress(const fs::path& archive, const fs::path& destination, int32_t mode,
                   ProgressRecorder* progress = nullptr);
// The same with the seams given, whatever the test's current ones.
int32_t CompressWith(const CallSeams& seams, const fs::path& folder, const fs::path& archive, int32_t mode,
                     ProgressRecorder* progress = nullptr);
int32_t DecompressWith(const CallSeams& seams, const fs::path& archive, const fs::path& destination, int32_t mode,
                       ProgressRecorder* progress = nullptr);

// Whether the tests run with root's powers (permission checks then pass).
bool RunningAsRoot();

// Makes a file at `path` that another process cannot open for reading,
// whoever runs the tests: one without permissions, or for root (whom
// permissions do not stop) a link to a sysfs attribute that is there only to
// be written. False when this system has none.
bool MakeUnreadableFile(const fs::path& path);

// For the life of the object, every open for reading of a file with this
// name by the test's calls fails as for a file without read permission
// (EACCES), whoever runs the tests. One at a time.
class ScopedUnreadableFile {
 public:
  explicit ScopedUnreadableFile(const std::string& name);
  ~ScopedUnreadableFile();
  ScopedUnreadableFile(const ScopedUnreadableFile&) = delete;
  ScopedUnreadableFile& operator=(const ScopedUnreadableFile&) = delete;

 private:
  FaultHookGuard faults_;
};

// For the statement of EXPECT_EXIT, whose child process reports no failures
// of its own: runs body, writes every gtest failure it recorded to stderr
// (the parent shows it) and ends the process with 0 when there was none, 1
// otherwise. Nothing of the child's is torn down but the scratch folders it
// made itself (the threadsafe style runs the test again from its start).
[[noreturn]] void RunAndExit(const std::function<void()>& body);

// Runs body in a child process (through RunAndExit), for a limit that must
// not reach the tests; the child's failures are the test's.
void InChildProcess(const std::function<void()>& body);

// From now on no file of this process grows beyond limitBytes: a write past
// it fails with EFBIG instead of raising SIGXFSZ. Only for a child process.
bool LimitFileSizes(uint64_t limitBytes);

// Caps the address space of this process at what it maps now plus headroom,
// so that any larger allocation fails. Only for a child process.
bool LimitAddressSpace(size_t headroomBytes);

// Sets an environment variable (unsets it for nullopt) for the life of the
// object, then restores it. Calls tzset, so that a change of TZ takes effect.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Makes folder the current directory for the life of the object.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const fs::path& folder);
  ~ScopedCurrentFolder();
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

 private:
  fs::path saved_;
};

// Every library call begun during the object's life, and every TestSettings
// made then, gets this many workers (through VELAZIP_THREADS).
class ScopedWorkerCount {
 public:
  explicit ScopedWorkerCount(unsigned workers) : threads_("VELAZIP_THREADS", std::to_string(workers)) {}

 private:
  ScopedEnvironmentVariable threads_;
};

// The settings for a handler a test makes itself: the worker count and
// memory limit a library call would read now, or the ones given, over a
// budget of its own, and the test's current seams (CurrentTestSeams).
class TestSettings {
 public:
  TestSettings();
  TestSettings(unsigned workers, uint64_t memoryBytes);
  TestSettings(const TestSettings&) = delete;
  TestSettings& operator=(const TestSettings&) = delete;

  operator const Settings&() const { return settings_; }
  MemoryBudget& memory() { return memory_; }

 private:
  MemoryBudget memory_;
  HookedFaults faults_;
  Settings settings_;
};

// A codec source reading from a string the caller keeps alive, and a sink
// collecting into one.
class StringSource final : public codec::ByteSource {
 public:
  explicit StringSource(const std::string& data) : data_(data) {}
  bool Read(void* buffer, size_t wanted, size_t* delivered) override {
    *delivered = std::min(wanted, data_.size() - offset_);
    data_.copy(static_cast<char*>(buffer), *delivered, offset_);
    offset_ += *delivered;
    return true;
  }

 private:
  const std::string& data_;
  size_t offset_ = 0;
};

class StringSink final : public codec::ByteSink {
 public:
  size_t Write(const void* data, size_t size) override {
    bytes.append(static_cast<const char*>(data), size);
    return size;
  }
  std::string bytes;
};

}  // namespace velazip::testing
