// parsePlyHeader: what a good header gives, and every way a header is refused
// as a table of header texts and the cause each must name.
#include "readers/ply/ply_header.h"

#include <gtest/gtest.h>

#include <string>

namespace Norvik::PointCloudEngine {
namespace {

// One well-formed header is read end to end, with variations the parser must even out: both kinds
// of line ending, a tab and a double space between words, sized and short type names, and a
// comment line after an element's properties. Two data bytes follow the header so that the offset
// has something to point at.
TEST(PlyHeader, GivesElementsPropertiesAndDataOffset) {
    const std::string text =
        "ply\r\n"
        "format binary_big_endian 1.0\r\n"
        "comment made by hand \r\n"
        "obj_info scanner 7\n"
        "element vertex 12\n"
        "property float32 x\n"
        "property\tdouble  y\n"
        "property uchar red\n"
        "element face 3\n"
        "property list uint8 int vertex_indices\n"
        "comment between elements\n"
        "end_header\r\n"
        "\x01\x02";
    PlyHeader h;
    std::string error;
    // Starts as true, so the check after the parse shows that a successful parse clears it and
    // does not merely leave it alone.
    bool notPly = true;
    ASSERT_TRUE(parsePlyHeader(text, h, error, notPly)) << error;
    EXPECT_FALSE(notPly);
    EXPECT_EQ(h.format, PlyFormat::kBinaryBigEndian);
    EXPECT_EQ(h.version, "1.0");
    // The text ends in two data bytes, so the data begins two before its size, past the "\r\n" of
    // the last header line.
    EXPECT_EQ(h.dataOffset, text.size() - 2);
    ASSERT_EQ(h.comments.size(), 2u);
    // The comment line has a space before its "\r\n"; the stored text must come without either.
    EXPECT_EQ(h.comments[0], "made by hand");
    ASSERT_EQ(h.objInfo.size(), 1u);
    EXPECT_EQ(h.objInfo[0], "scanner 7");
    ASSERT_EQ(h.elements.size(), 2u);
    const PlyElement& v = h.elements[0];
    EXPECT_EQ(v.name, "vertex");
    EXPECT_EQ(v.count, 12u);
    ASSERT_EQ(v.properties.size(), 3u);
    EXPECT_EQ(v.properties[0].type, PlyType::kFloat32);
    EXPECT_EQ(v.properties[1].name, "y");
    EXPECT_EQ(v.properties[1].type, PlyType::kFloat64);
    EXPECT_EQ(v.properties[2].type, PlyType::kUint8);
    // The sum of the three scalars: 4 for the float32 x, 8 for the double y and 1 for the uchar
    // red.
    EXPECT_EQ(v.fixedRecordBytes(), 13u);
    const PlyElement& f = h.elements[1];
    EXPECT_EQ(f.count, 3u);
    ASSERT_EQ(f.properties.size(), 1u);
    EXPECT_TRUE(f.properties[0].isList());
    EXPECT_EQ(f.properties[0].countType, PlyType::kUint8);
    EXPECT_EQ(f.properties[0].type, PlyType::kInt32);
    EXPECT_TRUE(f.hasList());
    // A list makes the record's length vary, and 0 is how the element says so; the reader must
    // therefore walk such records one by one.
    EXPECT_EQ(f.fixedRecordBytes(), 0u);
}

// Both spellings must give the same PlyType, and going back from the type gives the short one
// whichever was read: "uint8" and "uchar" both come back as "uchar".
TEST(PlyHeader, EveryTypeUnderBothNames) {
    const struct {
        const char* shortName;
        const char* sizedName;
        PlyType type;
        size_t bytes;
    } types[] = {
        {"char", "int8", PlyType::kInt8, 1},        {"uchar", "uint8", PlyType::kUint8, 1},
        {"short", "int16", PlyType::kInt16, 2},     {"ushort", "uint16", PlyType::kUint16, 2},
        {"int", "int32", PlyType::kInt32, 4},       {"uint", "uint32", PlyType::kUint32, 4},
        {"float", "float32", PlyType::kFloat32, 4}, {"double", "float64", PlyType::kFloat64, 8},
    };
    for (const auto& t : types) {
        for (const char* name : {t.shortName, t.sizedName}) {
            const std::string text = std::string("ply\nformat ascii 1.0\nelement vertex 1\nproperty ") + name +
                                     " x\nend_header\n";
            PlyHeader h;
            std::string error;
            bool notPly = false;
            // An assertion that stops the test, because the next line indexes the first element
            // and its first property, which a refused header need not have.
            ASSERT_TRUE(parsePlyHeader(text, h, error, notPly)) << name << ": " << error;
            EXPECT_EQ(h.elements[0].properties[0].type, t.type) << name;
            EXPECT_EQ(plyTypeSize(t.type), t.bytes) << name;
        }
        EXPECT_STREQ(plyTypeName(t.type), t.shortName);
    }
}

// Each row names a fragment of the message, not the whole of it, so wording around the fragment
// may change freely. A new way to refuse a header belongs here as a new row.
TEST(PlyHeader, RefusesWithTheCause) {
    const std::string start = "ply\nformat ascii 1.0\n";
    const struct {
        const char* name;
        std::string text;
        const char* cause;  // a part of the message
        bool notPly;
    } cases[] = {
        {"empty", "", "does not begin with a \"ply\" line", true},
        {"another format", "LASF....", "does not begin with a \"ply\" line", true},
        {"ply with more on its line", "ply 1\nformat ascii 1.0\nend_header\n", "does not begin", true},
        {"no end", start + "element vertex 1\nproperty float x\n", "no \"end_header\" line", false},
        {"unknown keyword", start + "elements vertex 1\nend_header\n", "line 3: unknown keyword \"elements\"", false},
        {"unknown type", start + "element vertex 1\nproperty float128 x\nend_header\n",
         "line 4: unknown type \"float128\"", false},
        {"unknown list item type", start + "element f 1\nproperty list uchar vec3 v\nend_header\n",
         "unknown type \"vec3\"", false},
        {"floating list count", start + "element f 1\nproperty list float int v\nend_header\n", "not an integer type",
         false},
        {"short list", start + "element f 1\nproperty list uchar v\nend_header\n", "takes a count type", false},
        {"property first", start + "property float x\nend_header\n", "a property before any element", false},
        {"count not a number", start + "element vertex many\nend_header\n", "is \"many\", not a whole number", false},
        {"negative count", start + "element vertex -3\nend_header\n", "not a whole number", false},
        {"count past 64 bits", start + "element vertex 18446744073709551616\nend_header\n",
         "not a whole number below 2^64", false},
        {"element without count", start + "element vertex\nend_header\n", "takes a name and a count", false},
        {"second format", start + "format ascii 1.0\nend_header\n", "a second \"format\" line", false},
        {"unknown format", "ply\nformat binary_middle_endian 1.0\nend_header\n", "unknown format", false},
        {"format without version", "ply\nformat ascii\nend_header\n", "takes a format and a version", false},
        {"element before format", "ply\nelement vertex 1\nformat ascii 1.0\nend_header\n",
         "\"element\" before the \"format\" line", false},
        {"end before format", "ply\nend_header\n", "before the \"format\" line", false},
        {"text after end_header", start + "end_header now\n", "text after \"end_header\"", false},
    };
    for (const auto& c : cases) {
        PlyHeader h;
        std::string error;
        // Set to the opposite of what is expected, so a parser that forgets to write the flag
        // fails in either direction.
        bool notPly = !c.notPly;
        // The checks in this loop do not stop the test, so one failing row still lets the others
        // run; the row's name tells which it was.
        EXPECT_FALSE(parsePlyHeader(c.text, h, error, notPly)) << c.name;
        EXPECT_NE(error.find(c.cause), std::string::npos) << c.name << ": " << error;
        EXPECT_EQ(notPly, c.notPly) << c.name;
    }
}

TEST(PlyHeader, LooksNoFurtherThanItsLimit) {
    // A header whose end lies past the limit is refused, however long the input.
    std::string text = "ply\nformat ascii 1.0\n";
    while (text.size() < kMaxPlyHeaderBytes) text += "comment padding padding padding padding\n";
    PlyHeader h;
    std::string error;
    bool notPly = false;
    EXPECT_FALSE(parsePlyHeader(text + "end_header\n", h, error, notPly));
    EXPECT_NE(error.find("within its first"), std::string::npos) << error;
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
