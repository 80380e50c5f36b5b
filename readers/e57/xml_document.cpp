/*
 * Reads XML text into a tree of elements by recursive descent, in one forward pass over a view of
 * the text. parseXml checks the size and hands the text to Parser, whose methods share one cursor:
 * each starts at the first character of its construct and moves the cursor on as it accepts input.
 * Elements nest through element and content calling each other, with the depth passed down and the
 * count of kept elements held for the whole document. A broken rule throws an XmlFailure carrying
 * a byte offset, which parseXml catches, turns into a line and column, and answers with an emptied
 * root.
 */
#include "readers/e57/xml_document.h"

#include <cstdint>

namespace Norvik::PointCloudEngine {

// The pointer leads into this element's own vector, so it goes stale when attributes change. In a
// parsed tree the first match is the sole one, since a repeated name is refused while reading.
const std::string* XmlElement::attribute(std::string_view attributeName) const {
    for (const XmlAttribute& a : attributes)
        if (a.name == attributeName) return &a.value;
    return nullptr;
}

// Later children of the same name are reached by walking children. The result points into that
// vector and must not outlive a change to it.
const XmlElement* XmlElement::child(std::string_view childName) const {
    for (const XmlElement& c : children)
        if (c.name == childName) return &c;
    return nullptr;
}

namespace {

// `at` is a byte offset into the text; lines are counted from it after a failure, so that parsing
// need not track them.
struct XmlFailure {
    size_t at;
    std::string why;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters that end a name.
bool endsName(char c) {
    // Everything not listed belongs to a name, ':' and the bytes of multi-byte UTF-8 characters
    // included, which is why a prefix stays part of the name.
    return isSpace(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '"' || c == '\'' || c == '&';
}

// Expects a code point up to 0x10FFFF that is no surrogate; reference checks both first. Each
// continuation byte carries six bits: 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Parser {
public:
    // Holds a view of the text and a reference to the limits, so both must outlive the parser.
    Parser(std::string_view text, const XmlLimits& limits) : s_(text), limits_(limits) {}

    void document(XmlElement& root) {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;
        miscellany(true);
        // Empty input ends up here too, because at() is false at the end of the text.
        if (!at('<')) fail("no root element");
        element(root, 1);
        miscellany(false);
        // Writers pad the section with spaces or zero bytes after the root.
        while (p_ < s_.size() && (isSpace(s_[p_]) || s_[p_] == '\0')) ++p_;
        if (p_ != s_.size()) fail("text after the root element");
    }

private:
    [[noreturn]] void fail(const std::string& why) const { throw XmlFailure{p_, why}; }
    [[noreturn]] void failAt(size_t at, const std::string& why) const { throw XmlFailure{at, why}; }

    bool at(char c) const { return p_ < s_.size() && s_[p_] == c; }
    // substr shortens the piece near the end of the text, so a cut-off word just compares unequal.
    // It would throw for a cursor beyond the end, so the cursor may move past matched characters
    // and no further.
    bool at(std::string_view word) const { return s_.substr(p_, word.size()) == word; }
    void skipSpace() {
        while (p_ < s_.size() && isSpace(s_[p_])) ++p_;
    }
    // Moves past the next `end`; fails with `what` when there is none.
    void skipPast(std::string_view end, const char* what) {
        const size_t found = s_.find(end, p_);
        // The cursor has not moved yet, so the message points at the start of the unclosed
        // construct.
        if (found == std::string_view::npos) fail(std::string(what) + " does not end");
        p_ = found + end.size();
    }

    // Comments, processing instructions and white space between elements;
    // before the root also the XML declaration and a DOCTYPE.
    void miscellany(bool prolog) {
        for (;;) {
            skipSpace();
            if (at("<!--")) {
                comment();
            } else if (at("<?")) {
                skipPast("?>", "a processing instruction");
            } else if (prolog && at("<!DOCTYPE")) {
                doctype();
            } else {
                // Whatever stands here is left for the caller to judge; a DOCTYPE after the root,
                // for one, becomes text after the root element.
                return;
            }
        }
    }

    void comment() {
        const size_t start = p_;
        // Steps over "<!--" before searching, so that the opening's own dashes cannot serve as the
        // end, as they would in "<!-->".
        p_ += 4;
        const size_t found = s_.find("--", p_);
        if (found == std::string_view::npos) failAt(start, "a comment does not end");
        // The first "--" has to be the end. This also refuses "--->", where the first two dashes
        // are followed by a third.
        if (found + 2 >= s_.size() || s_[found + 2] != '>') failAt(found, "\"--\" inside a comment");
        p_ = found + 3;
    }

    void doctype() {
        const size_t start = p_;
        for (p_ += 9; p_ < s_.size(); ++p_) {
            // With no declarations accepted, a document cannot define entities, and reference
            // needs to know the five predefined ones alone.
            if (s_[p_] == '[') failAt(p_, "a DOCTYPE with declarations of its own");
            if (s_[p_] == '>') {
                ++p_;
                return;
            }
        }
        failAt(start, "a DOCTYPE does not end");
    }

    std::string_view name() {
        const size_t start = p_;
        while (p_ < s_.size() && !endsName(s_[p_])) ++p_;
        if (p_ == start) fail("a name is missing");
        return s_.substr(start, p_ - start);
    }

    // An entity or character reference at '&', appended to `out`.
    void reference(std::string& out) {
        const size_t start = p_;
        const size_t end = s_.find(';', p_);
        // The distance limit leaves room for 11 characters between '&' and ';', and keeps a bare
        // '&' from pairing with a semicolon far down the text.
        if (end == std::string_view::npos || end - p_ > 12) failAt(start, "'&' that starts no reference");
        const std::string_view ref = s_.substr(p_ + 1, end - p_ - 1);
        // The cursor is already past the reference when it is judged, so the failures below name
        // `start` instead.
        p_ = end + 1;
        if (ref == "lt") return out.push_back('<');
        if (ref == "gt") return out.push_back('>');
        if (ref == "amp") return out.push_back('&');
        if (ref == "apos") return out.push_back('\'');
        if (ref == "quot") return out.push_back('"');
        // The size test comes first because ref[1] is read next; it catches "&;" and "&#;".
        if (ref.size() < 2 || ref[0] != '#') failAt(start, "unknown entity &" + std::string(ref) + ";");
        const bool hex = ref[1] == 'x';
        const std::string_view digits = ref.substr(hex ? 2 : 1);
        if (digits.empty()) failAt(start, "an empty character reference");
        uint32_t cp = 0;
        for (const char c : digits) {
            uint32_t d = 0;
            if (c >= '0' && c <= '9') {
                d = static_cast<uint32_t>(c - '0');
            } else if (hex && c >= 'a' && c <= 'f') {
                d = static_cast<uint32_t>(c - 'a' + 10);
            } else if (hex && c >= 'A' && c <= 'F') {
                d = static_cast<uint32_t>(c - 'A' + 10);
            } else {
                failAt(start, "a character reference with a stray '" + std::string(1, c) + "'");
            }
            cp = cp * (hex ? 16 : 10) + d;
            // Tested after each digit, so cp cannot overflow: the largest value that passes,
            // 0x10FFFF, grows to at most 0x10FFFFF with one more hex digit.
            if (cp > 0x10FFFF) failAt(start, "a character reference beyond Unicode");
        }
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) failAt(start, "a character reference to no character");
        appendUtf8(out, cp);
    }

    void attributes(XmlElement& e) {
        for (;;) {
            const size_t before = p_;
            skipSpace();
            if (at('/') || at('>') || p_ >= s_.size()) return;
            // An unmoved cursor means no space was skipped. The test follows the check for the
            // tag's end, so x="1"/> passes while x="1"y="2" fails.
            if (p_ == before) fail("attributes must be separated by white space");
            const size_t nameAt = p_;
            XmlAttribute a;
            a.name = name();
            skipSpace();
            if (!at('=')) fail("attribute " + a.name + " has no '='");
            ++p_;
            skipSpace();
            if (!at('"') && !at('\'')) fail("attribute " + a.name + " has no quoted value");
            const char quote = s_[p_++];
            for (;;) {
                if (p_ >= s_.size()) failAt(nameAt, "the value of attribute " + a.name + " does not end");
                const char c = s_[p_];
                // Compares the raw character, so a quote written as &quot; goes through reference
                // and does not end the value.
                if (c == quote) break;
                if (c == '<') fail("'<' in the value of attribute " + a.name);
                if (c == '&') {
                    reference(a.value);
                } else {
                    a.value.push_back(c);
                    ++p_;
                }
            }
            ++p_;
            if (e.attribute(a.name)) failAt(nameAt, "attribute " + a.name + " given twice");
            e.attributes.push_back(std::move(a));
        }
    }

    // What of an element the tree keeps: all of it, its name alone (a child
    // of a shallow element), or nothing (what lies within such a child).
    enum class Keep { kAll, kName, kNothing };

    // Reads one element from its '<' to just past its end. Depth is checked for dropped elements
    // as well, because they use the stack like kept ones.
    void element(XmlElement& e, size_t depth, Keep keep = Keep::kAll) {
        if (depth > limits_.maxDepth) fail("elements nested deeper than " + std::to_string(limits_.maxDepth));
        // The order of the two conditions matters: for kNothing the counter is not touched.
        if (keep != Keep::kNothing && ++elements_ > limits_.maxElements)
            fail("more than " + std::to_string(limits_.maxElements) + " elements");
        const size_t start = p_;
        ++p_;  // '<'
        e.name = name();
        attributes(e);
        if (at("/>")) {
            p_ += 2;
            if (keep != Keep::kAll) e.attributes.clear();
            return;
        }
        if (!at('>')) failAt(start, "the start tag of <" + e.name + "> does not end");
        ++p_;
        content(e, depth, keep == Keep::kAll);
        // Discards attributes and text once the content has been read, but keeps the name, which
        // the end tag is compared with below.
        if (keep != Keep::kAll) e = XmlElement{std::move(e.name), {}, {}, {}};
        // At "</".
        p_ += 2;
        const size_t closeAt = p_;
        const std::string_view closing = name();
        if (closing != e.name) failAt(closeAt, "</" + std::string(closing) + "> closes <" + e.name + ">");
        skipSpace();
        if (!at('>')) fail("the end tag of <" + e.name + "> does not end");
        ++p_;
    }

    // Up to the element's end tag. The children of a shallow element are
    // kept with their names alone; deeper ones are read and dropped.
    void content(XmlElement& e, size_t depth, bool kept) {
        // Requires `kept`, so an element of that name inside dropped content gets no special
        // treatment. An empty setting turns shallow reading off.
        const bool shallow = kept && !limits_.shallow.empty() && e.name == limits_.shallow;
        for (;;) {
            if (p_ >= s_.size()) fail("<" + e.name + "> is not closed");
            const char c = s_[p_];
            if (c == '&') {
                reference(e.text);
            } else if (c != '<') {
                if (c == ']' && at("]]>")) fail("\"]]>\" outside a CDATA section");
                e.text.push_back(c);
                ++p_;
            } else if (at("</")) {
                return;
            } else if (at("<![CDATA[")) {
                const size_t begin = p_ + 9;
                const size_t end = s_.find("]]>", begin);
                if (end == std::string_view::npos) fail("a CDATA section does not end");
                // Copied as it stands, with no references resolved, and joined to the text before
                // it.
                e.text.append(s_.substr(begin, end - begin));
                p_ = end + 3;
            } else if (at("<!--")) {
                comment();
            } else if (at("<?")) {
                skipPast("?>", "a processing instruction");
            } else if (at("<!")) {
                // Must come after the CDATA and comment tests, since both of those begin with "<!"
                // too.
                fail("a declaration inside an element");
            } else if (kept) {
                e.children.emplace_back();
                // The reference to the new child stays valid during the call, as the recursion
                // adds to the child's own vector and not to this one.
                element(e.children.back(), depth + 1, shallow ? Keep::kName : Keep::kAll);
            } else {
                // A local that is freed when its element closes; it exists so that the same code
                // can check the dropped part.
                XmlElement dropped;
                element(dropped, depth + 1, Keep::kNothing);
            }
        }
    }

    std::string_view s_;
    size_t p_ = 0;
    const XmlLimits& limits_;
    size_t elements_ = 0;
};

std::string place(std::string_view text, size_t at) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < at && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

bool parseXml(std::string_view text, XmlElement& root, std::string& error, const XmlLimits& limits) {
    // Cleared before the size check, so each refusal leaves an empty root, whatever the caller
    // passed in.
    root = XmlElement();
    error.clear();
    if (text.size() > limits.maxBytes) {
        error = "larger than " + std::to_string(limits.maxBytes) + " bytes";
        return false;
    }
    try {
        Parser(text, limits).document(root);
        return true;
    } catch (const XmlFailure& failure) {
        root = XmlElement();
        error = place(text, failure.at) + ": " + failure.why;
        return false;
    }
}

}  // namespace Norvik::PointCloudEngine
