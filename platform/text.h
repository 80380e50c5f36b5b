// Wide text at the operating system's boundary, and the one UTF-8/UTF-16
// codec of the project.
//
// Paths and texts travel through the engine as UTF-16 (char16_t). They are
// turned into UTF-8 only here, when a name is handed to the operating system.
// Text that is not valid UTF-16 (an unpaired surrogate) has no UTF-8 form and
// therefore can never name a file: file names are converted strictly. Text
// that is only shown (messages, the reference host's output) substitutes
// U+FFFD for each broken sequence instead, so that it never turns into a
// different valid text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Norvik::Platform {

// What a conversion does with a broken sequence.
enum class BadText {
    kRefuse,      // the conversion gives nothing (file names)
    kSubstitute,  // the sequence becomes U+FFFD (display)
};

// UTF-8 form of `text`; nothing when `text` holds an unpaired surrogate and
// bad text is refused.
std::optional<std::string> utf16ToUtf8(std::u16string_view text, BadText bad = BadText::kRefuse);

// UTF-16 form of `text`; nothing when `text` is not valid UTF-8 and bad text
// is refused. Substituted, a lead byte with its continuation bytes (as many
// as there are, up to what the lead announces) counts as one sequence.
std::optional<std::u16string> utf8ToUtf16(std::string_view text, BadText bad = BadText::kRefuse);

// Case-insensitive comparison of two UTF-16 texts, code unit by code unit after
// folding A-Z to a-z (the behaviour of the C runtime's wide comparison in the
// default locale). Negative, zero or positive like strcmp.
int compareNoCase(std::u16string_view a, std::u16string_view b);

inline bool equalsNoCase(std::u16string_view a, std::u16string_view b) { return compareNoCase(a, b) == 0; }

// A count with its digits in groups of three, for messages: "1,234,567".
std::string groupedCount(uint64_t count);

// Length of a NUL-terminated wide text; 0 for null.
size_t wideLength(const char16_t* text);

// A NUL-terminated wide text as a view; empty for null.
inline std::u16string_view wideView(const char16_t* text) {
    return text ? std::u16string_view(text, wideLength(text)) : std::u16string_view();
}

}  // namespace Norvik::Platform
