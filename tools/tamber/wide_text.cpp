// UTF-8 <-> UTF-16 conversion for the host side: the platform's codec with
// broken sequences substituted.
#include "tools/tamber/wide_text.h"

#include "platform/text.h"

namespace Tamber {

namespace {
constexpr auto kSubstitute = Norvik::Platform::BadText::kSubstitute;
}

std::u16string toWide(const std::string& utf8) { return *Norvik::Platform::utf8ToUtf16(utf8, kSubstitute); }

std::string toUtf8(const char16_t* text) {
    return *Norvik::Platform::utf16ToUtf8(Norvik::Platform::wideView(text), kSubstitute);
}

}  // namespace Tamber
