/*
 * Gives tests their scratch folders, recorded log lines and progress reports, injected file faults
 * and child processes under resource limits. Compress and Decompress read the process-wide
 * CurrentTestSeams at each call; the scoped guards change those seams and put the earlier values
 * back, so nested guards must end in reverse order. Log messages gather in one list shared by the
 * recorders. RunAndExit turns a body's failures into stderr lines and an exit code, and removes
 * the scratch folders itself because _Exit runs no destructors.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/file.h"
#include "platform/machine.h"
#include "velazip/log_format.h"

namespace velazip::testing {
namespace {

// Held by the two logger functions and by Contains, AtLevel and Clear, so that messages may arrive
// from several threads.
std::mutex g_logMutex;
std::vector<LoggedMessage> g_messages;

std::string Render(const char16_t* format, va_list args) {
  char buffer[8192];
  velazipFormatLog(buffer, sizeof buffer, format, args);
  return buffer;
}

// The message is rendered before the lock is taken, so threads wait for each other only while the
// list grows. The raw format is kept beside the text, and the last field tells this route (false)
// from the logger object's (true).
void RecordFunction(int32_t level, const char16_t* product, const char16_t* component, const char16_t*, const char16_t*,
                    const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  LoggedMessage message{level, U8(product), U8(component), U8(format), Render(format, args), false};
  va_end(args);
  std::lock_guard lock(g_logMutex);
  g_messages.push_back(std::move(message));
}

void RecordObject(LoggerObject*, int32_t level, const char16_t*, const char16_t* component, const char16_t* format,
                  ...) {
  va_list args;
  va_start(args, format);
  LoggedMessage message{level, "", U8(component), U8(format), Render(format, args), true};
  va_end(args);
  std::lock_guard lock(g_logMutex);
  g_messages.push_back(std::move(message));
}

const LoggerObjectTable kRecorderTable = {{}, &RecordObject};
// Static, so its address stays valid after the LogRecorder that installed it has ended.
LoggerObject g_recorderObject = {&kRecorderTable};

}  // namespace

// Takes the text as valid UTF-8: the first byte alone decides the length, and the bytes after it
// are not checked. E2 82 AC starts with 1110, so three bytes give 2, then 0x82, then 0x20AC.
std::u16string U16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    // The second bound stops a sequence cut short from reading beyond the string.
    for (size_t k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += n;
    // Beyond 16 bits a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, which splits into
    // D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string U8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // Whatever follows a high surrogate is taken as its low half: D83D DE00 joins to 0x1F600. A
    // high surrogate at the very end has no partner and is encoded alone in three bytes.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Null becomes an empty string; ProgressRecorder::Callback counts on this for reports without a
// name or path.
std::string U8(const char16_t* text) { return text ? U8(std::u16string(text)) : std::string(); }

namespace {

// Guards the list that lets RemoveThoseOfThisProcess find folders whose destructors will not run.
std::mutex g_scratchMutex;
std::set<const ScratchFolder*> g_scratchFolders;  // guarded by g_scratchMutex

}  // namespace

// An empty TMPDIR counts as unset. mkdtemp replaces the X's in the string itself, so the pattern
// is the folder's path afterwards. The process id is kept to tell the creator from a forked child.
ScratchFolder::ScratchFolder() : owner_(::getpid()) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/velazip-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  const std::lock_guard<std::mutex> lock(g_scratchMutex);
  g_scratchFolders.insert(this);
}

// The folder leaves the list first, and the lock is released before the removal, which may take
// long.
ScratchFolder::~ScratchFolder() {
  {
    const std::lock_guard<std::mutex> lock(g_scratchMutex);
    g_scratchFolders.erase(this);
  }
  Remove();
}

void ScratchFolder::RemoveThoseOfThisProcess() {
  const std::lock_guard<std::mutex> lock(g_scratchMutex);
  for (const ScratchFolder* folder : g_scratchFolders) {
    // A forked child inherits a copy of the list; without this check it would delete folders its
    // parent still uses.
    if (folder->owner_ == ::getpid()) folder->Remove();
  }
}

void ScratchFolder::Remove() const {
  std::error_code ignored;
  // Read-only files and folders made by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // The rights are added before the iterator moves on, because that step is what opens a folder.
    // With nofollow a link's target keeps its permissions.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ignored);
  }
  fs::remove_all(path_, ignored);
}

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as empty, so a test that must tell the two apart has to check
// that it exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Looks at a link itself, not its target; the mask keeps the setuid, setgid and sticky bits along
// with the access bits.
uint32_t PermissionsOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The standard fixes mt19937's sequence, so a seed gives the same bytes on each run, and a larger
// size only extends a smaller one.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Drops the items whose name ends in '/', the form SnapshotTree gives folders. Names must not be
// empty, as back() is called on them.
std::vector<std::pair<std::string, std::string>> FilesOf(const std::vector<std::pair<std::string, std::string>>& tree) {
  std::vector<std::pair<std::string, std::string>> files;
  std::copy_if(tree.begin(), tree.end(), std::back_inserter(files),
               [](const auto& item) { return item.first.back() != '/'; });
  return files;
}

std::vector<std::pair<std::string, std::string>> SnapshotTree(const fs::path& root, bool followFolderLinks) {
  std::vector<std::pair<std::string, std::string>> items;
  const auto options =
      followFolderLinks ? fs::directory_options::follow_directory_symlink : fs::directory_options::none;
  for (const auto& entry : fs::recursive_directory_iterator(root, options)) {
    // Lexical, so that a link is listed under its own name, not its target's.
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    // Both questions follow links: a link to a folder is listed as a folder even when it is not
    // entered, and a link to a file carries the target's content. Dangling links and special files
    // are left out.
    if (entry.is_directory()) {
      items.emplace_back(relative + "/", "");
    } else if (entry.is_regular_file()) {
      items.emplace_back(relative, ReadFile(entry.path()));
    }
  }
  // Folder iteration has no set order; sorting makes two snapshots comparable.
  std::sort(items.begin(), items.end());
  return items;
}

// The redirection is appended to the text, so in a line of several commands joined by ';' it
// covers just the last, unless parentheses group them as in RunCliIn.
CommandResult Run(const std::string& commandLine) {
  CommandResult result;
  FILE* pipe = ::popen((commandLine + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  // -1 stands for a shell that did not exit by itself, such as one ended by a signal.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

CommandResult Shell(const std::string& commandLine) { return Run(commandLine); }

// Here input is the path of a file, and a relative one is resolved after the cd, thus from folder.
// With exec the program takes the subshell's place and its exit code comes through. If the cd
// fails, neither output file is made and both texts come back empty.
CliOutcome RunCliIn(const ScratchFolder& scratch, const fs::path& folder, const std::string& arguments,
                    const std::string& input) {
  const fs::path out = scratch / ".out";
  const fs::path err = scratch / ".err";
  const CommandResult run = Run("(cd " + Quote(folder) + " && exec " + Quote(VELAZIP_TEST_CLI) + " " + arguments +
                                " <" + Quote(input) + " >" + Quote(out) + " 2>" + Quote(err) + ")");
  CliOutcome outcome{run.exitCode, ReadFile(out), ReadFile(err)};
  fs::remove(out);
  fs::remove(err);
  return outcome;
}

bool HaveTool(const std::string& name) { return Run("command -v " + name + " >/dev/null").exitCode == 0; }

// A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote added
// and the string reopened: it's becomes 'it'\''s'.
std::string Quote(const fs::path& path) {
  std::string quoted = "'";
  for (const char c : path.string()) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted.push_back(c);
  }
  return quoted + "'";
}

// The list and the logger setting are shared by the whole process, so use one recorder at a time:
// making a second empties the list and replaces the first's logger.
LogRecorder::LogRecorder(bool installFunction, bool installObject) {
  Clear();
  velazipSetLogger(installFunction ? &RecordFunction : nullptr, installObject ? &g_recorderObject : nullptr);
}

LogRecorder::~LogRecorder() {
  // The handler slot keeps its function once set: later messages still reach
  // the recorder, whose list the next recorder clears.
  velazipSetLogger(nullptr, nullptr);
  Clear();
}

// Returns the shared list itself without the lock: read it when no call that may log is running,
// and not after the next Clear.
const std::vector<LoggedMessage>& LogRecorder::messages() const { return g_messages; }

bool LogRecorder::Contains(const std::string& textFragment) const {
  std::lock_guard lock(g_logMutex);
  return std::any_of(g_messages.begin(), g_messages.end(),
                     [&](const LoggedMessage& m) { return m.text.find(textFragment) != std::string::npos; });
}

std::vector<LoggedMessage> LogRecorder::AtLevel(int32_t level) const {
  std::lock_guard lock(g_logMutex);
  std::vector<LoggedMessage> found;
  for (const auto& m : g_messages) {
    if (m.level == level) found.push_back(m);
  }
  return found;
}

void LogRecorder::Clear() {
  std::lock_guard lock(g_logMutex);
  g_messages.clear();
}

// Static, to fit a plain function pointer; the context leads back to the recorder. The last field
// notes whether both strings were given, which U8 hides by turning null into empty text.
int32_t ProgressRecorder::Callback(ProgressInfo* info) {
  auto* self = static_cast<ProgressRecorder*>(info->context);
  Report report{info->phase,    info->byteCount,        U8(info->name),
                U8(info->path), info->isDirectory != 0, info->name != nullptr && info->path != nullptr};
  // Stored before the answer is asked for, so the report that a test answers with a stop is
  // recorded too. The answer gets the report's index, counted from 0.
  self->reports_.push_back(report);
  return self->answer_ ? self->answer_(report, self->reports_.size() - 1) : 0;
}

// Byte counts are added for phase 2 alone: phase 1, phase 2 with 65536 bytes and phase 3 give "1
// 2:65536 3".
std::string ProgressRecorder::Sequence() const {
  std::string sequence;
  for (const auto& r : reports_) {
    if (!sequence.empty()) sequence += ' ';
    sequence += std::to_string(r.phase);
    if (r.phase == 2) {
      sequence += ':';
      sequence += std::to_string(r.byteCount);
    }
  }
  return sequence;
}

// Made at first use and not locked, so change it between library calls, not during them.
TestSeams& CurrentTestSeams() {
  static TestSeams seams;
  return seams;
}

// Uses the seams given and does not look at the current ones. The converted paths are temporaries
// that live until the call returns, so their c_str pointers hold throughout it.
int32_t CompressWith(const CallSeams& seams, const fs::path& folder, const fs::path& archive, int32_t mode,
                     ProgressRecorder* progress) {
  return CompressFolderWith(seams, U16(folder.string()).c_str(), U16(archive.string()).c_str(), mode,
                            progress ? &ProgressRecorder::Callback : nullptr, progress ? progress->context() : nullptr);
}

int32_t DecompressWith(const CallSeams& seams, const fs::path& archive, const fs::path& destination, int32_t mode,
                       ProgressRecorder* progress) {
  return DecompressFileWith(seams, U16(archive.string()).c_str(), U16(destination.string()).c_str(), mode,
                            progress ? &ProgressRecorder::Callback : nullptr, progress ? progress->context() : nullptr);
}

// Reads the current seams anew each time, so a guard made just before the call takes effect.
int32_t Compress(const fs::path& folder, const fs::path& archive, int32_t mode, ProgressRecorder* progress) {
  const TestSeams& current = CurrentTestSeams();
  const HookedFaults faults(current.files, current.opens);
  return CompressWith({faults.OrNull(), current.probes}, folder, archive, mode, progress);
}

int32_t Decompress(const fs::path& archive, const fs::path& destination, int32_t mode, ProgressRecorder* progress) {
  const TestSeams& current = CurrentTestSeams();
  const HookedFaults faults(current.files, current.opens);
  return DecompressWith({faults.OrNull(), current.probes}, archive, destination, mode, progress);
}

// Returns true with the error to report, whatever the write's size; for other operations it
// returns false and leaves errorCode alone.
bool FailEveryWrite(platform::FileOperation operation, size_t, int* errorCode) {
  if (operation != platform::FileOperation::Write) return false;
  *errorCode = ENOSPC;
  return true;
}

bool FailEveryRead(platform::FileOperation operation, size_t, int* errorCode) {
  if (operation != platform::FileOperation::Read) return false;
  *errorCode = EIO;
  return true;
}

// opens_ remembers which of the two hooks was replaced, so that the destructor restores that one
// and leaves the other as it is.
FaultHookGuard::FaultHookGuard(FileFaultHook hook) : opens_(false), savedFiles_(CurrentTestSeams().files) {
  CurrentTestSeams().files = hook;
}

FaultHookGuard::FaultHookGuard(OpenFaultHook hook) : opens_(true), savedOpens_(CurrentTestSeams().opens) {
  CurrentTestSeams().opens = hook;
}

FaultHookGuard::~FaultHookGuard() {
  if (opens_) {
    CurrentTestSeams().opens = savedOpens_;
  } else {
    CurrentTestSeams().files = savedFiles_;
  }
}

// Replaces the whole set of probes, whereas ScopedLargestFileAhead changes a single field of it
// and keeps the others.
ScopedProbes::ScopedProbes(const CallProbes& probes) : saved_(CurrentTestSeams().probes) {
  CurrentTestSeams().probes = probes;
}

ScopedProbes::~ScopedProbes() { CurrentTestSeams().probes = saved_; }

ScopedLargestFileAhead::ScopedLargestFileAhead(uint64_t bytes) : saved_(CurrentTestSeams().probes.largestFileAhead) {
  CurrentTestSeams().probes.largestFileAhead = bytes;
}

ScopedLargestFileAhead::~ScopedLargestFileAhead() { CurrentTestSeams().probes.largestFileAhead = saved_; }

bool RunningAsRoot() { return ::geteuid() == 0; }

// Permission bits do not stop root from reading, so root gets a link to a kernel attribute that
// refuses to be opened for reading. Each candidate is tried first, as systems differ; false means
// that none served. The link's parent folder must exist already, since only the WriteFile branch
// creates it.
bool MakeUnreadableFile(const fs::path& path) {
  if (!RunningAsRoot()) {
    WriteFile(path, "secret\n");
    fs::permissions(path, fs::perms::none);
    return true;
  }
  for (const char* attribute : {"/sys/bus/cpu/uevent", "/sys/bus/platform/uevent", "/sys/module/kernel/uevent"}) {
    std::error_code error;
    if (!fs::is_regular_file(attribute, error)) continue;
    const int fd = ::open(attribute, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    // errno is looked at only when open failed, and then no close has run in between.
    if (fd >= 0 || errno != EACCES) continue;
    fs::create_symlink(attribute, path);
    return true;
  }
  return false;
}

namespace {
// Set before the hook is installed and before any worker that could call it
// starts, and left alone while it is installed.
std::u16string g_unreadableName;

bool FailOpenOfUnreadable(const std::u16string& path, platform::FileAccess access, int* errorCode) {
  if (access != platform::FileAccess::Read || !path.ends_with(g_unreadableName)) return false;
  // The name must match whole path components: for "a.txt", "/x/a.txt" is refused but "/x/ba.txt"
  // is not.
  const size_t start = path.size() - g_unreadableName.size();
  if (start != 0 && path[start - 1] != u'/') return false;
  *errorCode = EACCES;
  return true;
}

// Arms FailOpenOfUnreadable for the name.
OpenFaultHook RefusingOpensOf(const std::string& name) {
  g_unreadableName = U16(name);
  return &FailOpenOfUnreadable;
}
}  // namespace

// RefusingOpensOf stores the name while the argument is evaluated, before faults_ installs the
// hook. There is one global name, so only one of these may be in force at a time.
ScopedUnreadableFile::ScopedUnreadableFile(const std::string& name) : faults_(RefusingOpensOf(name)) {}

ScopedUnreadableFile::~ScopedUnreadableFile() = default;

// Failures from all threads are intercepted and printed to stderr, from where the parent's death
// test can show them. An ASSERT that fails leaves only the body, so the printing and clean-up
// below still happen.
void RunAndExit(const std::function<void()>& body) {
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
    body();
  }
  for (int i = 0; i < failures.size(); ++i) {
    const ::testing::TestPartResult& failure = failures.GetTestPartResult(i);
    std::fprintf(stderr, "%s:%d: %s\n", failure.file_name() ? failure.file_name() : "?", failure.line_number(),
                 failure.message());
  }
  // _Exit need not flush stdio buffers.
  std::fflush(stderr);
  ScratchFolder::RemoveThoseOfThisProcess();
  std::_Exit(failures.size() == 0 ? 0 : 1);
}

// Limits set and signals ignored by the body end with the child. In the threadsafe style the child
// starts the test program afresh and runs the test up to this statement, so code before it is
// executed again there.
void InChildProcess(const std::function<void()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAndExit(body), ::testing::ExitedWithCode(0), "");
}

bool LimitFileSizes(uint64_t limitBytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  // The hard limit drops as well, and an unprivileged process cannot raise it again; call this in
  // a child process.
  const rlimit limit{limitBytes, limitBytes};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Asks done before looking at the clock, so a condition already met returns without a sleep. On a
// timeout the test is marked as failed but goes on; the caller must act on false.
bool WaitUntil(const std::function<bool()>& done, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + kHangBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "still waiting after " << kHangBound.count() << " s for " << what;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

namespace {

// Waiting does not take the result: true means that the future is ready, and an exception stored
// in it appears only at get().
template <typename Future>
bool WaitForReady(const Future& future, const std::string& what) {
  if (future.wait_for(kHangBound) == std::future_status::ready) return true;
  ADD_FAILURE() << "still waiting after " << kHangBound.count() << " s for " << what;
  return false;
}

}  // namespace

bool WaitFor(const std::future<void>& future, const std::string& what) { return WaitForReady(future, what); }
bool WaitFor(const std::shared_future<void>& future, const std::string& what) { return WaitForReady(future, what); }

// Walks the words of the status file to the one after "VmSize:", which is in KiB. With 100000 KiB
// mapped and 64 MiB of headroom the limit is 102400000 + 67108864 = 169508864 bytes. It counts
// mapped addresses, not memory in use, and false is returned when no size is found.
bool LimitAddressSpace(size_t headroomBytes) {
  std::ifstream status("/proc/self/status");
  std::string key;
  size_t mappedKiB = 0;
  while (status >> key) {
    if (key == "VmSize:" && status >> mappedKiB) break;
  }
  if (mappedKiB == 0) return false;
  const rlimit limit{mappedKiB * 1024 + headroomBytes, mappedKiB * 1024 + headroomBytes};
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Copied at once, because setenv may invalidate the pointer. A variable that was not set leaves
  // saved_ empty, and the destructor then unsets it instead of setting it to an empty text.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
  ::tzset();
}

// As in the constructor, tzset follows the change so that a new TZ takes effect. The environment
// belongs to the whole process, so no other thread should be reading it meanwhile.
ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (saved_)
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
  ::tzset();
}

// Takes the worker count and memory limit from the environment and the machine, then leaves the
// rest to the other constructor.
TestSettings::TestSettings()
    : TestSettings(
          WorkerCountSetting(platform::EnvironmentVariable("VELAZIP_THREADS"), platform::UsableProcessorCount()),
          MemoryLimitSetting(platform::EnvironmentVariable("VELAZIP_MEMORY_MIB"), platform::UsableMemoryBytes())) {}

// The seams are taken as they stand now, so a guard made later does not change these settings.
// settings_ points at memory_, a member, so this object must outlive whatever uses the settings.
TestSettings::TestSettings(unsigned workers, uint64_t memoryBytes)
    : memory_(memoryBytes), faults_(CurrentTestSeams().files, CurrentTestSeams().opens) {
  settings_.workers = workers;
  settings_.memory = &memory_;
  settings_.faults = faults_.OrNull();
  settings_.probes = CurrentTestSeams().probes;
}

// The current folder belongs to the process, so relative paths in every thread change with it.
ScopedCurrentFolder::ScopedCurrentFolder(const fs::path& folder) : saved_(fs::current_path()) {
  fs::current_path(folder);
}

ScopedCurrentFolder::~ScopedCurrentFolder() {
  // The saved folder may be gone by now, and a destructor must not throw.
  std::error_code ignored;
  fs::current_path(saved_, ignored);
}

}  // namespace velazip::testing
