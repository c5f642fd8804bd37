// The command's plain wordings of the library's messages: one for every
// format the library can log (or the format passed on as it stands), each
// taking the arguments the library passes, in the same order.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/library_wordings.h"
#include "report/messages.h"
#include "support/test_support.h"

namespace velazip::testing {
namespace {

// The constants of the header that name components, not formats.
const std::set<std::string> kComponentNames = {"kStringUtils",    "kFileUtils",  "kUnzipHandler",  "kVelaUnzipHandler",
                                               "kVelazipHandler", "kZipHandler", "kArchiveListing"};

struct DeclaredFormat {
  std::string name;
  std::string text;
};

// Every text constant the header declares, read from its source, so that a
// format added there without a wording here is found.
std::vector<DeclaredFormat> DeclaredFormats() {
  const std::string text = ReadFile(fs::path(VELAZIP_TEST_SOURCE_DIR) / ".." / "src" / "report" / "messages.h");
  // "inline constexpr char16_t kName[] = u"text";", the text perhaps on the next line.
  const std::string declaration = "inline constexpr char16_t ";
  std::vector<DeclaredFormat> formats;
  for (size_t at = text.find(declaration); at != std::string::npos; at = text.find(declaration, at + 1)) {
    const size_t name = at + declaration.size();
    const size_t open = text.find("u\"", name);
    if (open == std::string::npos) break;
    std::string value;
    for (size_t i = open + 2; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\') ++i;
      value += text[i];
    }
    const std::string constant = text.substr(name, text.find('[', name) - name);
    if (kComponentNames.count(constant) == 0) formats.push_back({constant, value});
  }
  return formats;
}

// The conversions of a format in order: "%s%d" for "... %s ... %d".
std::string Conversions(const std::string& format) {
  std::string conversions;
  for (size_t at = format.find('%'); at != std::string::npos && at + 1 < format.size(); at = format.find('%', at + 2)) {
    conversions += format.substr(at, 2);
  }
  return conversions;
}

TEST(CliWordings, EveryLibraryFormatHasAPlainWordingOrIsPassedOnAsItStands) {
  std::set<std::string> worded;
  for (const velazip_cli::PlainWording& wording : velazip_cli::PlainWordings()) {
    const std::string library = U8(wording.library);
    EXPECT_TRUE(worded.insert(library).second) << "worded twice: " << library;
    EXPECT_EQ(Conversions(U8(wording.plain)), Conversions(library)) << library;
    EXPECT_EQ(U8(velazip_cli::PlainWordingFor(wording.library)), U8(wording.plain));
  }
  std::set<std::string> verbatim;
  for (const char16_t* format : velazip_cli::FormatsPassedOnVerbatim()) {
    verbatim.insert(U8(format));
    EXPECT_EQ(velazip_cli::PlainWordingFor(format), format);
  }

  const std::vector<DeclaredFormat> declared = DeclaredFormats();
  EXPECT_GE(declared.size(), worded.size());
  for (const DeclaredFormat& format : declared) {
    EXPECT_TRUE(worded.count(format.text) + verbatim.count(format.text) == 1)
        << format.name << " \"" << format.text << "\" needs a plain wording (or to be passed on verbatim)";
  }
}

// Keyed on the text: a copy of a format elsewhere gets the same wording, and
// a text that is no format of the library's comes through unchanged.
TEST(CliWordings, AFormatIsKnownByItsText) {
  const std::u16string copy = messages::kEntryCrcMismatch;
  EXPECT_EQ(U8(velazip_cli::PlainWordingFor(copy.c_str())),
            "cannot unpack %s: the archive's data is damaged (CRC-32 mismatch)");
  const char16_t* other = u"something else: %s";
  EXPECT_EQ(velazip_cli::PlainWordingFor(other), other);
  EXPECT_EQ(velazip_cli::PlainWordingFor(nullptr), nullptr);
}

}  // namespace
}  // namespace velazip::testing
