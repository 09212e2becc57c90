#pragma once
// A small read-only XML element tree, namespace-aware, parsed with expat. Documents come from book
// files, so they are bounded (XML_LIMIT) and any document type declaration is refused: no entity can
// be declared or expanded and nothing external is ever fetched.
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
    // All text inside the element, nested elements included, in document order.
    std::string text() const;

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
        std::size_t end = 0;         // one past the last element inside this one
        std::size_t text_begin = 0;  // this element's text is text_[text_begin, text_end)
        std::size_t text_end = 0;
    };
    std::vector<Node> nodes_;
    std::string text_;
};

// Parses a whole document held in memory. MetadataError "metadonnees_xml_trop_volumineuses" when it
// is larger than XML_LIMIT, "declaration_dtd_ignoree" on a document type declaration, and the
// parser's own text when it is not well-formed.
XmlDocument parse_xml(std::string_view bytes);
// Reads at most XML_LIMIT + 1 bytes from the stream, then parses them as above.
XmlDocument read_xml(std::istream& stream);
inline XmlDocument read_xml(std::string_view bytes) { return parse_xml(bytes); }

}  // namespace ombrelis
