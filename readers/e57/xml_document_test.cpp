// parseXml: the parts of XML that E57 files use, read into a tree, and the
// documents it refuses, each with the place it went wrong.
#include "readers/e57/xml_document.h"

#include <gtest/gtest.h>

namespace Norvik::PointCloudEngine {
namespace {

TEST(XmlDocument, ReadsElementsAttributesTextCdataAndReferences) {
    const std::string text =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE e57Root>\n"
        "<!-- a comment before the root -->\n"
        "<e57Root type=\"Structure\" xmlns:las='http://example.invalid/las'>\n"
        "  <name type=\"String\"><![CDATA[B2 <cloud> & ]]]]><![CDATA[>]]></name>\n"
        "  <value type='Float' note=\"a &quot;quoted&quot; &amp; &#x41;&#66; &lt;&gt;\">1.5<!-- inside -->e3<?pi "
        "x?></value>\n"
        "  <las:extra type=\"Integer\"/>\n"
        "  <text>caf&#233; &#x20AC;&apos;</text>\n"
        "</e57Root>\n   \0\0";
    XmlElement root;
    std::string error;
    ASSERT_TRUE(parseXml(std::string_view(text.data(), text.size()), root, error)) << error;
    EXPECT_EQ(root.name, "e57Root");
    ASSERT_EQ(root.children.size(), 4u);
    // "]]>" cannot stand inside one CDATA section, so the text splits it over two: the first ends
    // in "]]" and the second holds ">". The expected value shows that they are joined with nothing
    // between.
    EXPECT_EQ(root.child("name")->text, "B2 <cloud> & ]]>");
    const XmlElement* value = root.child("value");
    ASSERT_NE(value, nullptr);
    // The comment and the processing instruction split the number in the source, yet "1.5" and
    // "e3" form one text.
    EXPECT_EQ(value->text, "1.5e3");
    EXPECT_EQ(*value->attribute("type"), "Float");
    // Covers both number bases: hex 41 is 65, 'A', and decimal 66 is 'B'.
    EXPECT_EQ(*value->attribute("note"), "a \"quoted\" & AB <>");
    EXPECT_EQ(value->attribute("missing"), nullptr);
    // Prefixed names stay as written.
    EXPECT_NE(root.child("las:extra"), nullptr);
    EXPECT_EQ(root.child("extra"), nullptr);
    // One two-byte and one three-byte character, from a decimal and a hex reference.
    EXPECT_EQ(root.child("text")->text, "caf\xC3\xA9 \xE2\x82\xAC'");
}

// Each row is a document and a piece of the message it must give. Rows with a place pin the
// offset: in "<a><b></a>" the fault is reported at the closing name, after "</", hence column 9.
TEST(XmlDocument, RefusesWhatIsNotWellFormedSayingWhere) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "line 1, column 1: no root element"},
        {"just text", "line 1, column 1: no root element"},
        {"<a><b></a>", "line 1, column 9: </a> closes <b>"},
        {"<a>\n  <b>\n", "line 3, column 1: <b> is not closed"},
        {"<a x=\"1\" x=\"2\"/>", "attribute x given twice"},
        {"<a x=1/>", "attribute x has no quoted value"},
        {"<a x=\"1\"y=\"2\"/>", "attributes must be separated by white space"},
        {"<a x=\"<\"/>", "'<' in the value of attribute x"},
        {"<a>&nbsp;</a>", "unknown entity &nbsp;"},
        {"<a>&#xD800;</a>", "a character reference to no character"},
        {"<a>&#1114112;</a>", "a character reference beyond Unicode"},
        {"<a>&#12a;</a>", "a character reference with a stray 'a'"},
        {"<a>& b</a>", "'&' that starts no reference"},
        {"<a><![CDATA[x</a>", "a CDATA section does not end"},
        {"<a><!-- x -- y --></a>", "\"--\" inside a comment"},
        {"<a>]]></a>", "\"]]>\" outside a CDATA section"},
        {"<a/><b/>", "text after the root element"},
        {"<!DOCTYPE a [<!ENTITY x \"y\">]><a/>", "a DOCTYPE with declarations of its own"},
        {"<a><!ELEMENT b></a>", "a declaration inside an element"},
        {"<a", "the start tag of <a> does not end"},
        {"<a></a", "the end tag of <a> does not end"},
        {"<>", "a name is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        XmlElement root;
        std::string error;
        EXPECT_FALSE(parseXml(c.text, root, error));
        // A substring search, so a row may leave out the line and column.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // Matters for rows such as "<a><b></a>", where a child was already attached when the parse
        // failed.
        EXPECT_TRUE(root.children.empty());
    }
}

TEST(XmlDocument, BoundsTheSizeTheDepthAndTheElements) {
    XmlLimits limits;
    limits.maxBytes = 100;
    limits.maxDepth = 3;
    limits.maxElements = 4;
    XmlElement root;
    std::string error;
    // Exactly at both bounds: four elements, the deepest at level 3.
    EXPECT_TRUE(parseXml("<a><b><c/></b><d/></a>", root, error, limits)) << error;
    // Four elements again, so the count is still allowed and the depth of <d>, 4, is what fails.
    EXPECT_FALSE(parseXml("<a><b><c><d/></c></b></a>", root, error, limits));
    EXPECT_NE(error.find("nested deeper than 3"), std::string::npos) << error;
    // Depth stays at 2; <e> is the fifth element.
    EXPECT_FALSE(parseXml("<a><b/><c/><d/><e/></a>", root, error, limits));
    EXPECT_NE(error.find("more than 4 elements"), std::string::npos) << error;
    // 107 bytes in all. The size is refused before any parsing, so this message has no line or
    // column.
    EXPECT_FALSE(parseXml("<a>" + std::string(100, ' ') + "</a>", root, error, limits));
    EXPECT_NE(error.find("larger than 100 bytes"), std::string::npos) << error;
    // A shallow element keeps its children by name; what lies within them is
    // read but neither kept nor counted.
    limits.maxDepth = 64;
    limits.shallow = "images";
    // The element limit is still 4. <a>, <images> and the two <i> use it up, so the parse succeeds
    // only if <b>, <c> and <d> are not counted.
    EXPECT_TRUE(parseXml("<a><images><i n=\"1\"><b/><c>x</c><d/></i><i/></images></a>", root, error, limits)) << error;
    ASSERT_EQ(root.child("images")->children.size(), 2u);
    const XmlElement& image = root.child("images")->children[0];
    EXPECT_EQ(image.name, "i");
    EXPECT_TRUE(image.children.empty() && image.attributes.empty() && image.text.empty());
    // Dropped content still has its tags matched.
    EXPECT_FALSE(parseXml("<a><images><i><b></i></images></a>", root, error, limits));
    EXPECT_NE(error.find("</i> closes <b>"), std::string::npos) << error;
    // The children of a shallow element do count: the third <i> is the fifth element.
    EXPECT_FALSE(parseXml("<a><images><i/><i/><i/><i/></images></a>", root, error, limits));
    EXPECT_NE(error.find("more than 4 elements"), std::string::npos) << error;
    // The default depth bound keeps a deep document from exhausting the stack.
    std::string deep;
    // 300,000 bytes lie well under the default size limit, so the depth limit is what stops this,
    // at the 65th tag.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    EXPECT_FALSE(parseXml(deep, root, error));
    EXPECT_NE(error.find("nested deeper than"), std::string::npos) << error;
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
