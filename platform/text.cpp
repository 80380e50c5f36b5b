// The UTF-8/UTF-16 codec and the wide-text helpers (see text.h).
#include "platform/text.h"

#include <cstdint>

namespace Norvik::Platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The caller must pass a valid code point: nothing here rejects surrogates or values above
// 0x10FFFF. U+20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void appendUtf16(std::u16string& out, uint32_t c) {
    if (c >= 0x10000) {
        // Taking off 0x10000 leaves 20 bits, ten for each half of the pair: U+1F600 becomes
        // 0xF600, giving D83D and then DE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

// The UTF-8 sequence at text[i]: its code point, or -1 when it is broken, and
// how many bytes it takes.
struct Utf8Sequence {
    int64_t codePoint;
    size_t length;
};

// Needs i < text.size(). The length is at least 1 even for a broken sequence, which is what keeps
// the loop in utf8ToUtf16 moving forward.
Utf8Sequence decodeUtf8(std::string_view text, size_t i) {
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) return {lead, 1};
    size_t extra = 0;
    // The smallest code point that needs this many bytes. The bytes C0 AF decode to 0x2F, below
    // 0x80, and so are refused as overlong.
    uint32_t c = 0, minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        c = lead & 0x1F, extra = 1, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        c = lead & 0x0F, extra = 2, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        c = lead & 0x07, extra = 3, minimum = 0x10000;
    } else {
        return {-1, 1};  // a continuation byte or 0xF8..0xFF where a lead belongs
    }
    size_t used = 1;
    // Stops before the first byte that is not a continuation, leaving it to be decoded by itself:
    // E2 82 41 gives a broken sequence of two bytes, then the letter A.
    while (used <= extra && i + used < text.size() && (static_cast<uint8_t>(text[i + used]) & 0xC0) == 0x80) {
        c = (c << 6) | (static_cast<uint8_t>(text[i + used]) & 0x3F);
        ++used;
    }
    // Cut short, overlong, beyond Unicode or a surrogate written as UTF-8.
    if (used != extra + 1 || c < minimum || c > 0x10FFFF || isSurrogate(c)) return {-1, used};
    return {c, used};
}

}  // namespace

std::optional<std::string> utf16ToUtf8(std::u16string_view text, BadText bad) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // Only a high surrogate directly followed by a low one makes a pair; a surrogate that
        // reaches the next branch is unpaired.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (isSurrogate(c)) {
            if (bad == BadText::kRefuse) return std::nullopt;
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::optional<std::u16string> utf8ToUtf16(std::string_view text, BadText bad) {
    std::u16string out;
    // Enough for the whole result: one to three bytes give one unit, four give two, and a broken
    // sequence of one or more bytes gives one.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Utf8Sequence s = decodeUtf8(text, i);
        if (s.codePoint < 0 && bad == BadText::kRefuse) return std::nullopt;
        appendUtf16(out, s.codePoint < 0 ? kReplacement : static_cast<uint32_t>(s.codePoint));
        i += s.length;
    }
    return out;
}

int compareNoCase(std::u16string_view a, std::u16string_view b) {
    // Folding to lower case decides where punctuation sorts: '_' (0x5F) comes before 'A', which
    // compares as 0x61.
    const auto fold = [](char16_t c) -> int { return (c >= u'A' && c <= u'Z') ? c - u'A' + u'a' : c; };
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const int d = fold(a[i]) - fold(b[i]);
        if (d != 0) return d;
    }
    // Equal over the common length, so the shorter text sorts first.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::string groupedCount(uint64_t count) {
    std::string digits = std::to_string(count);
    // Works from the right, so an inserted comma never shifts the places still to come: 1234567
    // becomes 1234,567 at 7, then 1,234,567 at 4, and stops at 1.
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

size_t wideLength(const char16_t* text) {
    if (!text) return 0;
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

}  // namespace Norvik::Platform
