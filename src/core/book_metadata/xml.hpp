#pragma once
// A small read-only XML element tree, namespace-aware, parsed with expat. Documents come from book
// files, so they are bounded (XML_LIMIT) and any document type declaration is refused: no entity can
// be declared or expanded and nothing external is ever fetched. What the tree keeps is bounded too:
// its depth, and its text, which every element holds once, cleaned as it is read.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrelis {

// Largest XML document read (container, package, companion; an archive member's decompressed
// size); also the largest XMP packet read from a PDF.
inline constexpr std::size_t XML_LIMIT = 2097152;
// Deepest nesting of elements kept. Package documents, containers and XMP packets nest a dozen
// levels at most; each open element costs work for every piece of text read inside it, so a
// deeper document is refused as damaged rather than read in time that grows with its depth.
inline constexpr std::size_t XML_DEPTH_LIMIT = 256;
// Most cleaned text that all elements of one document may hold together. An element keeps at most
// TEXT_LIMIT code points of the text inside it, so nested elements hold overlapping copies; sound
// documents stay far below this (their text is at most XML_LIMIT, copied by a few ancestors).
inline constexpr std::size_t XML_TEXT_LIMIT = 4 * XML_LIMIT;

class XmlDocument;

// A handle on one element of a document; valid while the document lives.
class XmlElement {
public:
    // The namespace name (empty when unqualified) and the local name.
    const std::string& ns() const;
    const std::string& name() const;
    bool is(std::string_view ns, std::string_view name) const;
    // The attribute's value; `ns` empty for an unprefixed attribute.
    std::optional<std::string> attribute(std::string_view name, std::string_view ns = {}) const;
    // Child elements in document order.
    std::vector<XmlElement> children() const;
    // Every element inside this one, at any depth, in document order (this one excluded).
    std::vector<XmlElement> descendants() const;
    // All text inside the element, nested elements included, in document order, cleaned: white
    // space collapsed, trimmed and cut to TEXT_LIMIT code points.
    const std::string& text() const;

private:
    friend class XmlDocument;
    XmlElement(const XmlDocument* document, std::size_t index) : document_(document), index_(index) {}
    const XmlDocument* document_;
    std::size_t index_;
};

class XmlDocument {
public:
    XmlElement root() const { return XmlElement(this, 0); }

private:
    friend class XmlElement;
    friend XmlDocument parse_xml(std::string_view bytes);
    struct Attribute {
        std::string ns;
        std::string name;
        std::string value;
    };
    // Elements are kept flat in document order, so no operation recurses however deep the nesting.
    struct Node {
        std::string ns;
        std::string name;
        std::vector<Attribute> attributes;
        std::size_t end = 0;  // one past the last element inside this one
        std::string text;     // cleaned
    };
    std::vector<Node> nodes_;
};

// Parses a whole document held in memory. MetadataError "metadonnees_xml_trop_volumineuses" when it
// is larger than XML_LIMIT, "declaration_dtd_ignoree" on a document type declaration, and the
// parser's own text when it is not well-formed.
XmlDocument parse_xml(std::string_view bytes);
// Reads at most XML_LIMIT + 1 bytes from the stream, then parses them as above.
XmlDocument read_xml(std::istream& stream);
inline XmlDocument read_xml(std::string_view bytes) { return parse_xml(bytes); }

}  // namespace ombrelis
