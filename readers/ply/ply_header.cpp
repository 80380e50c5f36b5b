// Parsing the PLY header lines.
#include "readers/ply/ply_header.h"

#include <charconv>

namespace Norvik::PointCloudEngine {

namespace {

// Reads the text header of a PLY file into a PlyHeader: format, comments, and elements with their
// properties, in file order. parsePlyHeader cuts the bytes into lines and the lines into words,
// and the first word decides what a line does; a property joins the element declared last. One
// type table serves both directions, from words to types while parsing and from types to names for
// display. A successful parse also gives the offset where the data starts, and the size helpers
// tell how wide an element's records are.
struct TypeName {
    std::string_view name;
    PlyType type;
};

// Both spellings of every type; the first of each pair is the one plyTypeName gives.
constexpr TypeName kTypeNames[] = {
    {"char", PlyType::kInt8},       {"int8", PlyType::kInt8},       {"uchar", PlyType::kUint8},
    {"uint8", PlyType::kUint8},     {"short", PlyType::kInt16},     {"int16", PlyType::kInt16},
    {"ushort", PlyType::kUint16},   {"uint16", PlyType::kUint16},   {"int", PlyType::kInt32},
    {"int32", PlyType::kInt32},     {"uint", PlyType::kUint32},     {"uint32", PlyType::kUint32},
    {"float", PlyType::kFloat32},   {"float32", PlyType::kFloat32}, {"double", PlyType::kFloat64},
    {"float64", PlyType::kFloat64},
};

// Matches the exact, case-sensitive spelling. An unknown word gives kNone, which the parser turns
// into an error quoting that word.
PlyType typeOf(std::string_view name) {
    for (const TypeName& t : kTypeNames)
        if (t.name == name) return t.type;
    return PlyType::kNone;
}

// Counting '\r' as a blank lets lines ending in "\r\n" parse like those ending in "\n".
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The line's words, split at blanks.
std::vector<std::string_view> wordsOf(std::string_view line) {
    // The words are views into the line, so whatever outlives the parse has to be copied into a
    // string.
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        const size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        // Blanks at the end of a line leave an empty last word, which is dropped here: "ply \r" is
        // one word.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The text after the keyword and the blanks that follow it, without the
// blanks at the end.
std::string restOf(std::string_view line, std::string_view keyword) {
    // The keyword is the line's first word, so find() lands on it even after leading blanks.
    // Blanks inside the text stay: "comment  a  b \r" gives "a  b".
    size_t i = line.find(keyword) + keyword.size();
    while (i < line.size() && isBlank(line[i])) ++i;
    size_t end = line.size();
    while (end > i && isBlank(line[end - 1])) --end;
    return std::string(line.substr(i, end - i));
}

bool parseCount(std::string_view word, uint64_t& count) {
    const char* end = word.data() + word.size();
    const auto [at, error] = std::from_chars(word.data(), end, count);
    // The whole word must be digits: "12x" stops early, "-1" does not match an unsigned type, and
    // 2^64 is out of range.
    return error == std::errc() && at == end;
}

// A word of the file quoted for a message, cut short when long.
std::string quoted(std::string_view word) {
    // Counts bytes, not characters. A byte outside printable ASCII shows as '?', so binary data
    // cannot garble the message.
    constexpr size_t kShown = 40;
    std::string text = "\"";
    for (const char c : word.substr(0, kShown)) text += (c >= 0x20 && c < 0x7F) ? c : '?';
    return text + (word.size() > kShown ? "...\"" : "\"");
}

}  // namespace

size_t plyTypeSize(PlyType type) {
    switch (type) {
        case PlyType::kInt8:
        case PlyType::kUint8: return 1;
        case PlyType::kInt16:
        case PlyType::kUint16: return 2;
        case PlyType::kInt32:
        case PlyType::kUint32:
        case PlyType::kFloat32: return 4;
        case PlyType::kFloat64: return 8;
        case PlyType::kNone: break;
    }
    return 0;
}

const char* plyTypeName(PlyType type) {
    // The first match wins, so a type read as "int8" is named "char". data() is a valid C string
    // because each view spans a whole literal.
    for (const TypeName& t : kTypeNames)
        if (t.type == type) return t.name.data();
    return "none";
}

// Sums the sizes of the properties: three floats and three uchars make 15 bytes. A list's length
// varies by record, so one list makes the result 0. An element without properties also gives 0;
// hasList() tells the two apart.
uint64_t PlyElement::fixedRecordBytes() const {
    uint64_t bytes = 0;
    for (const PlyProperty& p : properties) {
        if (p.isList()) return 0;
        bytes += plyTypeSize(p.type);
    }
    return bytes;
}

bool PlyElement::hasList() const {
    for (const PlyProperty& p : properties)
        if (p.isList()) return true;
    return false;
}

const char* describePlyFormat(PlyFormat format) {
    switch (format) {
        case PlyFormat::kAscii: return "ASCII";
        case PlyFormat::kBinaryLittleEndian: return "binary little-endian";
        case PlyFormat::kBinaryBigEndian: return "binary big-endian";
    }
    return "?";
}

// notPly is set only when the first line is wrong; later errors leave it false and give a line
// number. After a failure, header still holds what was read up to that point.
bool parsePlyHeader(std::string_view bytes, PlyHeader& header, std::string& error, bool& notPly) {
    header = PlyHeader{};
    error.clear();
    notPly = false;
    // Bounds the search in a file whose header never ends. The cut keeps the start, so offsets
    // still count from the caller's first byte.
    if (bytes.size() > kMaxPlyHeaderBytes) bytes = bytes.substr(0, kMaxPlyHeaderBytes);
    bool sawFormat = false;
    size_t at = 0;
    // Each pass consumes one line, and the loop ends only through a return.
    for (uint64_t number = 1;; ++number) {
        // A line counts only with its '\n', so an "end_header" that ends the bytes without one is
        // reported as absent.
        const size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos) {
            if (number == 1) {
                notPly = true;
                error = "not a PLY file: it does not begin with a \"ply\" line";
            } else {
                error = "the PLY header has no \"end_header\" line within its first " +
                        std::to_string(kMaxPlyHeaderBytes) + " bytes";
            }
            return false;
        }
        const std::string_view line = bytes.substr(at, end - at);
        at = end + 1;
        const std::vector<std::string_view> words = wordsOf(line);
        // Returns false so that a caller can set the message and leave in one statement.
        const auto fail = [&](const std::string& why) {
            error = "PLY header line " + std::to_string(number) + ": " + why;
            return false;
        };
        if (number == 1) {
            if (words.size() != 1 || words[0] != "ply") {
                notPly = true;
                error = "not a PLY file: it does not begin with a \"ply\" line";
                return false;
            }
            continue;
        }
        // Blank lines are skipped but still counted, which keeps the line numbers in messages
        // right.
        if (words.empty()) continue;
        const std::string_view keyword = words[0];
        if (keyword == "comment") {
            header.comments.push_back(restOf(line, keyword));
        } else if (keyword == "obj_info") {
            header.objInfo.push_back(restOf(line, keyword));
        } else if (!sawFormat && keyword != "format") {
            // Comments and obj_info were tested before this, so they may precede the format. An
            // early "end_header" stops here, so no header succeeds without a format.
            return fail(quoted(keyword) + " before the \"format\" line");
        } else if (keyword == "format") {
            if (sawFormat) return fail("a second \"format\" line");
            if (words.size() != 3) return fail("\"format\" takes a format and a version");
            if (words[1] == "ascii") {
                header.format = PlyFormat::kAscii;
            } else if (words[1] == "binary_little_endian") {
                header.format = PlyFormat::kBinaryLittleEndian;
            } else if (words[1] == "binary_big_endian") {
                header.format = PlyFormat::kBinaryBigEndian;
            } else {
                return fail("unknown format " + quoted(words[1]));
            }
            // The version is kept as text and not checked.
            header.version = std::string(words[2]);
            sawFormat = true;
        } else if (keyword == "element") {
            if (words.size() != 3) return fail("\"element\" takes a name and a count");
            PlyElement element;
            element.name = std::string(words[1]);
            if (!parseCount(words[2], element.count))
                return fail("the count of element " + quoted(words[1]) + " is " + quoted(words[2]) +
                            ", not a whole number below 2^64");
            header.elements.push_back(std::move(element));
        } else if (keyword == "property") {
            if (header.elements.empty()) return fail("a property before any element");
            PlyProperty property;
            // A bare "property" has no second word to look at; it falls to the other branch, whose
            // word count refuses it.
            if (words.size() >= 2 && words[1] == "list") {
                if (words.size() != 5) return fail("\"property list\" takes a count type, a type and a name");
                // In "property list uchar int vertex_indices", uchar is the type of each list's
                // length and int that of its entries.
                property.countType = typeOf(words[2]);
                property.type = typeOf(words[3]);
                property.name = std::string(words[4]);
                if (property.countType == PlyType::kNone) return fail("unknown type " + quoted(words[2]));
                if (property.type == PlyType::kNone) return fail("unknown type " + quoted(words[3]));
                if (plyTypeIsFloat(property.countType))
                    return fail("the count type of list " + quoted(words[4]) + " is not an integer type");
            } else {
                if (words.size() != 3) return fail("\"property\" takes a type and a name");
                property.type = typeOf(words[1]);
                property.name = std::string(words[2]);
                if (property.type == PlyType::kNone) return fail("unknown type " + quoted(words[1]));
            }
            // Added only once its checks have passed, so elements never hold a property of unknown
            // type.
            header.elements.back().properties.push_back(std::move(property));
        } else if (keyword == "end_header") {
            if (words.size() != 1) return fail("text after \"end_header\"");
            // at already stands past this line's '\n', so it is the offset of the first data byte,
            // also after "\r\n".
            header.dataOffset = at;
            return true;
        } else {
            return fail("unknown keyword " + quoted(keyword));
        }
    }
}

}  // namespace Norvik::PointCloudEngine
