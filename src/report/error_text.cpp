#include "report/error_text.h"

#include "platform/error.h"
#include "platform/text.h"

namespace velazip {

std::u16string ErrorTextFor(int code) {
  std::u16string text = u"Error " + platform::Utf8ToUtf16(std::to_string(code)) + u" ";
  if (code != 0) {
    text += platform::ErrorDescription(code);
    // System descriptions may end with a line break; the text does not.
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
  }
  return text;
}

}  // namespace velazip
