// The library's frame as a host meets it: argument and mode tests of the two
// main exports, their results, the routing of log messages to the receivers
// installed with velazipSetLogger, and the progress protocol's helpers.
//
// The logging slots are process-wide and the handler slot cannot be emptied
// once set, so every routing case runs in a fresh process of its own.
#include <gtest/gtest.h>
#include <stdarg.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "report/progress.h"
#include "support/test_support.h"
#include "util/file_utils.h"
#include "velazip/velazip.h"

namespace velazip::testing {
namespace {

// ------------------------------------------------------------ host receivers

// One call that reached a host receiver, its arguments read as the format
// says: %s as const char16_t*, %d as int32_t.
struct HostCall {
  bool throughObject = false;
  int32_t level = 0;
  std::string product;  // the function only; the object gets no product tag
  std::string component;
  std::string format;
  std::vector<std::string> arguments;
  bool operator==(const HostCall&) const = default;
};

std::ostream& operator<<(std::ostream& out, const HostCall& call) {
  out << (call.throughObject ? "object" : "function") << " level " << call.level << " [" << call.product << "] ["
      << call.component << "] \"" << call.format << "\"";
  for (const auto& argument : call.arguments) out << " <" << argument << ">";
  return out;
}

std::vector<HostCall> g_hostCalls;
std::vector<std::string> g_receiverFaults;

std::vector<std::string> ReadArguments(const char16_t* format, va_list args) {
  std::vector<std::string> arguments;
  for (size_t i = 0; format[i] != 0; ++i) {
    if (format[i] != u'%') continue;
    if (format[i + 1] == u's') arguments.push_back(U8(va_arg(args, const char16_t*)));
    if (format[i + 1] == u'd') arguments.push_back(std::to_string(va_arg(args, int32_t)));
    if (format[i + 1] != 0) ++i;
  }
  return arguments;
}

void CheckReserved(const char16_t* reserved, const char* which) {
  if (reserved == nullptr)
    g_receiverFaults.push_back(std::string(which) + " is null");
  else if (*reserved != 0)
    g_receiverFaults.push_back(std::string(which) + " is not empty: " + U8(reserved));
}

void HostFunction(int32_t level, const char16_t* product, const char16_t* component, const char16_t* reserved1,
                  const char16_t* reserved2, const char16_t* format, ...) {
  CheckReserved(reserved1, "reserved1");
  CheckReserved(reserved2, "reserved2");
  va_list args;
  va_start(args, format);
  g_hostCalls.push_back({false, level, U8(product), U8(component), U8(format), ReadArguments(format, args)});
  va_end(args);
}

void HostObjectLog(LoggerObject* self, int32_t level, const char16_t* reserved1, const char16_t* component,
                   const char16_t* format, ...);

// Entries 0 to 12 of the object's table belong to the host: the library must
// never call them.
template <size_t Entry>
void ForbiddenEntry() {
  g_receiverFaults.push_back("entry " + std::to_string(Entry) + " of the logger object was called");
}

template <size_t... Entries>
constexpr LoggerObjectTable TableWithForbiddenEntries(std::index_sequence<Entries...>) {
  return LoggerObjectTable{{&ForbiddenEntry<Entries>...}, &HostObjectLog};
}

const LoggerObjectTable kHostTable = TableWithForbiddenEntries(std::make_index_sequence<13>());
LoggerObject g_hostObject = {&kHostTable};

void HostObjectLog(LoggerObject* self, int32_t level, const char16_t* reserved1, const char16_t* component,
                   const char16_t* format, ...) {
  if (self != &g_hostObject) g_receiverFaults.push_back("Log called with another object");
  CheckReserved(reserved1, "reserved1");
  va_list args;
  va_start(args, format);
  g_hostCalls.push_back({true, level, "", U8(component), U8(format), ReadArguments(format, args)});
  va_end(args);
}

// Hands the calls recorded so far to the caller and forgets them.
std::vector<HostCall> TakeHostCalls() { return std::exchange(g_hostCalls, {}); }

// ---------------------------------------------------------- real messages

// Messages tagged "VELAZIP": the packed writer cannot create an archive in
// a folder that does not exist, which it says with the reason, then in its
// own words.
std::vector<HostCall> EmitHandlerMessages(const ScratchFolder& scratch) {
  fs::create_directories(scratch / "source");
  const std::u16string archive = U16(scratch / "missing" / "out.zip");
  EXPECT_EQ(velazipCompressFolder(U16(scratch / "source").c_str(), archive.c_str(), 1, nullptr, nullptr), 1);
  return {{false,
           50,
           "VELAZIP",
           "VelazipHandler",
           "Cannot create the archive '%s': %s",
           {U8(archive), "Error 2 No such file or directory"}},
          {false, 50, "VELAZIP", "VelazipHandler", "opening zip %s failed ", {U8(archive)}}};
}

std::vector<HostCall> Joined(std::vector<HostCall> first, const HostCall& then) {
  first.push_back(then);
  return first;
}

// A message tagged "KeelUtils": a folder is not deleted as a file.
HostCall EmitUtilsMessage(const ScratchFolder& scratch, bool throughObject) {
  EXPECT_FALSE(DeleteFileIfExists(U16(scratch.path())));
  return {throughObject,
          50,
          throughObject ? "" : "KeelUtils",
          "FileUtils",
          "Failed to delete file: '%s' LastError:%d",
          {scratch.path().string(), std::to_string(EISDIR)}};
}

void ExpectNoReceiverFaults() {
  EXPECT_EQ(g_receiverFaults, std::vector<std::string>{});
  g_receiverFaults.clear();
}

// Runs the scenario in a new process of this test alone, where no receiver
// has been set yet.
void ExpectInFreshProcess(const std::function<void()>& scenario) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAndExit(scenario), ::testing::ExitedWithCode(0), "");
}

TEST(LoggerRoutingTest, BeforeAnySetLoggerEveryMessageIsDropped) {
  ExpectInFreshProcess([] {
    ScratchFolder scratch;
    EmitHandlerMessages(scratch);
    EmitUtilsMessage(scratch, false);
    EXPECT_EQ(
        velazipDecompressFile(U16(scratch / "none.zip").c_str(), U16(scratch / "out").c_str(), 0, nullptr, nullptr), 1);
    EXPECT_TRUE(TakeHostCalls().empty());
    ExpectNoReceiverFaults();
  });
}

TEST(LoggerRoutingTest, FunctionThenNothingKeepsHandlerMessagesOnly) {
  ExpectInFreshProcess([] {
    ScratchFolder scratch;
    EXPECT_EQ(velazipSetLogger(&HostFunction, nullptr), 0);
    EXPECT_EQ(velazipSetLogger(nullptr, nullptr), 0);
    const std::vector<HostCall> handler = EmitHandlerMessages(scratch);
    EmitUtilsMessage(scratch, false);
    EXPECT_EQ(TakeHostCalls(), handler);
    ExpectNoReceiverFaults();
  });
}

TEST(LoggerRoutingTest, ObjectAloneGetsUtilsMessagesThroughItsFourteenthEntry) {
  ExpectInFreshProcess([] {
    ScratchFolder scratch;
    EXPECT_EQ(velazipSetLogger(nullptr, &g_hostObject), 0);
    EmitHandlerMessages(scratch);
    const HostCall utils = EmitUtilsMessage(scratch, true);
    EXPECT_EQ(TakeHostCalls(), std::vector<HostCall>{utils});

    // The readers log on their own routes: the plain reader's reaches the
    // object, the packed reader's is dropped.
    const std::u16string missing = U16(scratch / "none.zip");
    const std::u16string destination = U16(scratch / "out");
    EXPECT_EQ(velazipDecompressFile(missing.c_str(), destination.c_str(), 1, nullptr, nullptr), 1);
    EXPECT_TRUE(TakeHostCalls().empty());
    EXPECT_EQ(velazipDecompressFile(missing.c_str(), destination.c_str(), 0, nullptr, nullptr), 1);
    const std::vector<HostCall> plain = TakeHostCalls();
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_TRUE(plain[0].throughObject);
    EXPECT_EQ(plain[0].component, "UnzipHandler");
    EXPECT_EQ(plain[0].level, 50);
    ExpectNoReceiverFaults();
  });
}

TEST(LoggerRoutingTest, FunctionAndObjectSendEverythingToTheFunction) {
  ExpectInFreshProcess([] {
    ScratchFolder scratch;
    EXPECT_EQ(velazipSetLogger(&HostFunction, &g_hostObject), 0);
    const std::vector<HostCall> handler = EmitHandlerMessages(scratch);
    const HostCall utils = EmitUtilsMessage(scratch, false);
    EXPECT_EQ(TakeHostCalls(), Joined(handler, utils));

    // Taking the function away hands the utilities' messages to the object;
    // the handler messages stay with the function.
    EXPECT_EQ(velazipSetLogger(nullptr, &g_hostObject), 0);
    const std::vector<HostCall> handlerAgain = EmitHandlerMessages(scratch);
    const HostCall toObject = EmitUtilsMessage(scratch, true);
    EXPECT_EQ(TakeHostCalls(), Joined(handlerAgain, toObject));
    ExpectNoReceiverFaults();
  });
}

// ------------------------------------------------------ arguments and modes

class ExportArgumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(scratch_ / "source" / "a.txt", "alpha");
    fs::create_directories(scratch_ / "out");
    const auto made =
        velazip::testing::Run(std::string(VELAZIP_TEST_PYTHON) +
                              " -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED); "
                              "z.writestr('a.txt', 'alpha'); z.close()\" " +
                              Quote(scratch_ / "plain.zip"));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    before_ = SnapshotTree(scratch_.path());
  }
  // Nothing was created or changed anywhere in the scratch folder, beside
  // the source folder (where plain mode puts its archive) included.
  void ExpectNothingCreated() { EXPECT_EQ(SnapshotTree(scratch_.path()), before_); }

  ScratchFolder scratch_;
  std::vector<std::pair<std::string, std::string>> before_;
};

// A call of a main export: which of its two paths is null, and the mode.
struct ExportCall {
  const char* name;
  bool nullFirst, nullSecond;
  int32_t mode;
};

TEST_F(ExportArgumentsTest, CompressRefusesNullPathsAndUnknownModes) {
  const ExportCall cases[] = {
      {"null folder, plain", true, false, 0},
      {"null folder, packed", true, false, 1},
      {"null archive, plain", false, true, 0},
      {"null archive, packed", false, true, 1},
      {"both null", true, true, 1},
      {"mode 2", false, false, 2},
      {"mode -1", false, false, -1},
      {"mode INT32_MIN", false, false, INT32_MIN},
  };
  const std::u16string folder = U16(scratch_ / "source");
  const std::u16string archive = U16(scratch_ / "out" / "a.zip");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressRecorder progress;
    EXPECT_EQ(velazipCompressFolder(c.nullFirst ? nullptr : folder.c_str(), c.nullSecond ? nullptr : archive.c_str(),
                                    c.mode, &ProgressRecorder::Callback, progress.context()),
              1);
    EXPECT_TRUE(progress.reports().empty());
    ExpectNothingCreated();
  }
}

TEST_F(ExportArgumentsTest, DecompressRefusesNullPathsAndUnknownModes) {
  const ExportCall cases[] = {
      {"null archive, plain", true, false, 0},
      {"null archive, packed", true, false, 1},
      {"null destination, plain", false, true, 0},
      {"null destination, packed", false, true, 1},
      {"mode 2", false, false, 2},
      {"mode -1", false, false, -1},
  };
  const std::u16string archive = U16(scratch_ / "plain.zip");
  const std::u16string destination = U16(scratch_ / "unpacked");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressRecorder progress;
    EXPECT_EQ(
        velazipDecompressFile(c.nullFirst ? nullptr : archive.c_str(), c.nullSecond ? nullptr : destination.c_str(),
                              c.mode, &ProgressRecorder::Callback, progress.context()),
        1);
    EXPECT_TRUE(progress.reports().empty());
    ExpectNothingCreated();
  }
}

TEST_F(ExportArgumentsTest, ResultsAreZeroForSuccessAndOneForFailure) {
  const std::u16string packed = U16(scratch_ / "out" / "packed.zip");
  EXPECT_EQ(velazipCompressFolder(U16(scratch_ / "source").c_str(), packed.c_str(), 1, nullptr, nullptr), 0);
  EXPECT_EQ(velazipDecompressFile(packed.c_str(), U16(scratch_ / "from-packed").c_str(), 1, nullptr, nullptr), 0);
  EXPECT_EQ(ReadFile(scratch_ / "from-packed" / "a.txt"), "alpha");
  EXPECT_EQ(velazipDecompressFile(U16(scratch_ / "plain.zip").c_str(), U16(scratch_ / "from-plain").c_str(), 0, nullptr,
                                  nullptr),
            0);
  EXPECT_EQ(ReadFile(scratch_ / "from-plain" / "a.txt"), "alpha");

  // The same calls fail with 1 when the archive cannot be made or read.
  EXPECT_EQ(velazipCompressFolder(U16(scratch_ / "source").c_str(), U16(scratch_ / "no" / "a.zip").c_str(), 1, nullptr,
                                  nullptr),
            1);
  EXPECT_EQ(velazipDecompressFile(U16(scratch_ / "none.zip").c_str(), U16(scratch_ / "x").c_str(), 0, nullptr, nullptr),
            1);
  EXPECT_EQ(
      velazipDecompressFile(U16(scratch_ / "plain.zip").c_str(), U16(scratch_ / "y").c_str(), 1, nullptr, nullptr), 1);
}

TEST_F(ExportArgumentsTest, PackedFolderWithOrWithoutFinalSeparatorGivesTheSameArchive) {
  WriteFile(scratch_ / "source" / "sub" / "b.txt", "beta");
  const std::string folder = (scratch_ / "source").string();
  ASSERT_EQ(velazipCompressFolder(U16(folder).c_str(), U16(scratch_ / "out" / "1.zip").c_str(), 1, nullptr, nullptr),
            0);
  ASSERT_EQ(
      velazipCompressFolder(U16(folder + "/").c_str(), U16(scratch_ / "out" / "2.zip").c_str(), 1, nullptr, nullptr),
      0);
  EXPECT_EQ(ReadFile(scratch_ / "out" / "1.zip"), ReadFile(scratch_ / "out" / "2.zip"));
}

TEST_F(ExportArgumentsTest, NullCallbackWithContextRunsAsACallbackAnsweringZero) {
  WriteFile(scratch_ / "source" / "b.bin", RandomBytes(150000));
  const std::u16string folder = U16(scratch_ / "source");
  // The context is not the host's to be touched: with no callback the
  // library must never hand it anywhere.
  int untouchable = 0;
  ASSERT_EQ(velazipCompressFolder(folder.c_str(), U16(scratch_ / "out" / "1.zip").c_str(), 1, nullptr, &untouchable),
            0);
  ProgressRecorder progress;
  ASSERT_EQ(velazipCompressFolder(folder.c_str(), U16(scratch_ / "out" / "2.zip").c_str(), 1,
                                  &ProgressRecorder::Callback, progress.context()),
            0);
  EXPECT_FALSE(progress.reports().empty());
  EXPECT_EQ(ReadFile(scratch_ / "out" / "1.zip"), ReadFile(scratch_ / "out" / "2.zip"));
  EXPECT_EQ(untouchable, 0);
}

TEST(ExportLoggerTest, SetLoggerReturnsZeroForEveryPair) {
  LoggerObject* const objects[] = {nullptr, &g_hostObject};
  const LogCallback functions[] = {nullptr, &HostFunction};
  for (const LogCallback function : functions) {
    for (LoggerObject* object : objects) EXPECT_EQ(velazipSetLogger(function, object), 0);
  }
  velazipSetLogger(nullptr, nullptr);
}

// Memory exhaustion inside a call must come back as 1, not as an exception
// through the C boundary (which would end the host).
TEST(ExportContainmentTest, MemoryExhaustionReturnsOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator ends the process on a failed operator new instead of throwing";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAndExit([] {
                ScratchFolder scratch;
                WriteFile(scratch / "source" / "a.txt", "alpha");
                const std::u16string archive = U16(scratch / "a.zip");
                // Every call copies this path once at least: far more than is left.
                const std::u16string huge(size_t{64} << 20, u'x');
                ASSERT_TRUE(LimitAddressSpace(size_t{32} << 20));
                for (const int32_t mode : {0, 1}) {
                  EXPECT_EQ(velazipCompressFolder(huge.c_str(), archive.c_str(), mode, nullptr, nullptr), 1);
                  EXPECT_EQ(velazipDecompressFile(archive.c_str(), huge.c_str(), mode, nullptr, nullptr), 1);
                }
              }),
              ::testing::ExitedWithCode(0), "");
#endif
}

// ------------------------------------------------------------ progress

TEST(ProgressProtocolTest, OnlyOneAndTwoStopOrSkip) {
  const std::pair<int32_t, bool> cases[] = {{-1, false}, {0, false},         {1, true},         {2, true},
                                            {3, false},  {INT32_MIN, false}, {INT32_MAX, false}};
  for (const auto& [answer, stops] : cases) EXPECT_EQ(IsStopOrSkip(answer), stops) << "answer " << answer;
}

// What the host sees of the record during each kind of report.
struct SeenRecord {
  int32_t phase;
  uint32_t byteCount;
  void* context;
  std::u16string name, path;
  bool hasName, hasPath;
  uint8_t isDirectory;
};
std::vector<SeenRecord> g_seen;

int32_t RecordAndAnswer(ProgressInfo* info) {
  g_seen.push_back({info->phase, info->byteCount, info->context, info->name ? info->name : u"",
                    info->path ? info->path : u"", info->name != nullptr, info->path != nullptr, info->isDirectory});
  return 7;
}

TEST(ProgressProtocolTest, ReporterSetsNameAndPathOnlyForItemReports) {
  g_seen.clear();
  ProgressReporter reporter;
  int context = 0;
  reporter.Install(&RecordAndAnswer, &context);
  EXPECT_EQ(reporter.ReportItem(kPhaseStart, u"a.txt", u"/data/a.txt"), 7);
  EXPECT_EQ(reporter.info().name, nullptr);
  EXPECT_EQ(reporter.info().path, nullptr);
  EXPECT_EQ(reporter.ReportBlock(65536), 7);
  EXPECT_EQ(reporter.ReportItem(kPhaseFinish, u"sub/", u"/out/sub/", true), 7);
  EXPECT_EQ(reporter.info().name, nullptr);
  EXPECT_EQ(reporter.info().path, nullptr);

  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0].phase, 1);
  EXPECT_EQ(g_seen[0].byteCount, 0u);
  EXPECT_EQ(g_seen[0].name, u"a.txt");
  EXPECT_EQ(g_seen[0].path, u"/data/a.txt");
  EXPECT_EQ(g_seen[0].isDirectory, 0);
  EXPECT_EQ(g_seen[1].phase, 2);
  EXPECT_EQ(g_seen[1].byteCount, 65536u);
  EXPECT_FALSE(g_seen[1].hasName || g_seen[1].hasPath);
  EXPECT_EQ(g_seen[2].phase, 3);
  EXPECT_EQ(g_seen[2].byteCount, 0u);
  EXPECT_EQ(g_seen[2].path, u"/out/sub/");
  EXPECT_EQ(g_seen[2].isDirectory, 1);
  for (const auto& seen : g_seen) EXPECT_EQ(seen.context, &context);
}

TEST(ProgressProtocolTest, NullCallbackKeepsTheBuiltInOneAndNoContext) {
  g_seen.clear();
  ProgressReporter reporter;
  int context = 0;
  reporter.Install(nullptr, &context);
  EXPECT_EQ(reporter.info().context, nullptr);
  EXPECT_EQ(reporter.ReportItem(kPhaseStart, u"a", u"/a"), ProgressContinue);
  EXPECT_EQ(reporter.ReportBlock(10), ProgressContinue);
  EXPECT_EQ(reporter.ReportItem(kPhaseFinish, u"a", u"/a"), ProgressContinue);
  EXPECT_TRUE(g_seen.empty());
}

}  // namespace
}  // namespace velazip::testing
