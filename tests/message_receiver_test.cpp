// The receiver of formatted messages (velazipSetMessageReceiver): the text
// it gets for each kind of argument and length, and its slot beside the
// variadic receivers'.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/logging.h"
#include "velazip/velazip.h"

namespace velazip::testing {
namespace {

struct Received {
  int32_t level;
  std::string component;
  std::string message;
};

void Receive(void* context, int32_t level, const char* component, const char* message) {
  static_cast<std::vector<Received>*>(context)->push_back({level, component, message});
}

class MessageReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(velazipSetMessageReceiver(Receive, &received_), 0); }
  void TearDown() override { velazipSetMessageReceiver(nullptr, nullptr); }
  std::vector<Received> received_;
};

TEST_F(MessageReceiverTest, ArgumentsAreFilledInAsUtf8) {
  struct Case {
    std::u16string argument;
    std::string expected;
  };
  const std::u16string longPath = u"/" + std::u16string(5000, u'x') + u"/\u00e9";
  const std::vector<Case> cases = {
      {u"plain", "Failed to open archive: plain"},
      {u"caf\u00e9 \U0001F600", "Failed to open archive: caf\xC3\xA9 \xF0\x9F\x98\x80"},
      // A file name's byte that is not UTF-8 stands as U+DC80 + byte.
      {std::u16string(u"n") + char16_t(0xDCFF), "Failed to open archive: n\xEF\xBF\xBD"},
      // Longer than any first guess of the buffer.
      {longPath, "Failed to open archive: /" + std::string(5000, 'x') + "/\xC3\xA9"},
  };
  for (const Case& c : cases) {
    received_.clear();
    LogMessage(LogRoute::Utils, kLevelError, u"UnzipHandler", u"Failed to open archive: %s", c.argument);
    ASSERT_EQ(received_.size(), 1u);
    EXPECT_EQ(received_[0].message, c.expected);
    EXPECT_EQ(received_[0].level, 50);
    EXPECT_EQ(received_[0].component, "UnzipHandler");
  }
  received_.clear();
  LogMessage(LogRoute::Handler, kLevelTrace, u"VelazipHandler", u"%d%% of %s (%d)", int32_t{-7}, u"a", int32_t{0});
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].message, "-7% of a (0)");
}

TEST_F(MessageReceiverTest, ReachedWithoutTheOtherReceiversAndRemovedByNull) {
  // Whatever the variadic slots hold, the formatted receiver gets both routes.
  LogMessage(LogRoute::Handler, kLevelTrace, u"VelazipHandler", u"one");
  LogMessage(LogRoute::Utils, kLevelWarning, u"StringUtils", u"two");
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[1].level, 40);
  ASSERT_EQ(velazipSetMessageReceiver(nullptr, &received_), 0);
  LogMessage(LogRoute::Utils, kLevelError, u"FileUtils", u"three");
  EXPECT_EQ(received_.size(), 2u);
  // Installing the same pair again, as often as it is, brings it back.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(velazipSetMessageReceiver(Receive, &received_), 0);
  LogMessage(LogRoute::Utils, kLevelError, u"FileUtils", u"four");
  ASSERT_EQ(received_.size(), 3u);
  EXPECT_EQ(received_[2].message, "four");
}

}  // namespace
}  // namespace velazip::testing
