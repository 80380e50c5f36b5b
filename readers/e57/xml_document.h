// XmlElement and parseXml: the small XML reader behind the E57 reader.
//
// It reads what E57 files write: elements with attributes, character data
// with the five predefined entities and character references, CDATA
// sections, comments and processing instructions (both skipped), an XML
// declaration and a DOCTYPE without declarations of its own. A document is
// read whole into a tree. Namespaces are not resolved: a name is kept as it
// is written, prefix and all ("las:intensity"), so that a prefixed element
// never passes for one of the default namespace.
//
// The input is untrusted: its size, the nesting depth and the number of
// elements kept are bounded (XmlLimits), so neither the tree nor the
// recursion that builds it can grow with what a file claims; a document that breaks a
// rule of well-formed XML or a bound is refused with the line and column
// where it went wrong.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Norvik::PointCloudEngine {

struct XmlAttribute {
    std::string name;
    std::string value;  // entities resolved
};

struct XmlElement {
    std::string name;
    std::vector<XmlAttribute> attributes;
    // The character data directly inside the element, CDATA sections
    // included and entities resolved, in document order; not its children's.
    std::string text;
    std::vector<XmlElement> children;

    // The attribute or first child of that name; null when there is none.
    const std::string* attribute(std::string_view attributeName) const;
    const XmlElement* child(std::string_view childName) const;
};

struct XmlLimits {
    size_t maxBytes = size_t{64} << 20;
    size_t maxDepth = 64;
    size_t maxElements = 250000;
    // Elements of this name keep their children by name alone, and what lies
    // within those is read (it must be well-formed) but not kept: a part of
    // the document that is only counted (E57's images2D) costs no memory and
    // does not count as elements.
    std::string shallow;
};

// Reads `text` as one XML document into `root`. False with `error` saying
// where and why ("line 12, column 5: </data3D> closes <vectorChild>") when
// it is not well-formed or breaks a limit.
bool parseXml(std::string_view text, XmlElement& root, std::string& error, const XmlLimits& limits = {});

}  // namespace Norvik::PointCloudEngine
