#include "core/book_metadata/xml.hpp"

#include <expat.h>

#include <algorithm>
#include <istream>
#include <memory>

#include "core/failures.hpp"

namespace ombrelis {

namespace {

// Expat reports qualified names as "namespace<SEP>local"; a local name never holds a space.
constexpr char SEPARATOR = ' ';

void split_name(const XML_Char* qualified, std::string& ns, std::string& local) {
    std::string_view text(qualified);
    auto at = text.rfind(SEPARATOR);
    if (at == std::string_view::npos) {
        ns.clear();
        local.assign(text);
    } else {
        ns.assign(text.substr(0, at));
        local.assign(text.substr(at + 1));
    }
}

struct Builder {
    XML_Parser parser = nullptr;
    std::vector<std::size_t> open;  // indexes of the elements not yet closed
    bool doctype = false;
};

struct ParserDeleter {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

// The builder callbacks need XmlDocument's private parts; they live in this friend.
XmlDocument parse_xml(std::string_view bytes) {
    if (bytes.size() > XML_LIMIT) throw MetadataError(msg("metadonnees_xml_trop_volumineuses"));

    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS(nullptr, SEPARATOR));
    if (!parser) throw std::bad_alloc();

    XmlDocument document;
    struct State {
        XmlDocument* document;
        Builder builder;
    } state{&document, {}};
    state.builder.parser = parser.get();

    XML_SetUserData(parser.get(), &state);
    // Refused the moment it appears: nothing after it (entity declarations) is ever processed.
    XML_SetStartDoctypeDeclHandler(parser.get(), [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto* s = static_cast<State*>(data);
        s->builder.doctype = true;
        XML_StopParser(s->builder.parser, XML_FALSE);
    });
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto* s = static_cast<State*>(data);
            auto& nodes = s->document->nodes_;
            XmlDocument::Node node;
            split_name(name, node.ns, node.name);
            for (const XML_Char** a = attributes; *a; a += 2) {
                XmlDocument::Attribute attribute;
                split_name(a[0], attribute.ns, attribute.name);
                attribute.value = a[1];
                node.attributes.push_back(std::move(attribute));
            }
            node.text_begin = s->document->text_.size();
            s->builder.open.push_back(nodes.size());
            nodes.push_back(std::move(node));
        },
        [](void* data, const XML_Char*) {
            auto* s = static_cast<State*>(data);
            auto& node = s->document->nodes_[s->builder.open.back()];
            s->builder.open.pop_back();
            node.end = s->document->nodes_.size();
            node.text_end = s->document->text_.size();
        });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
        auto* s = static_cast<State*>(data);
        // Text outside the root element is white space only and belongs to no element.
        if (!s->builder.open.empty()) s->document->text_.append(text, static_cast<std::size_t>(length));
    });
    // Never load external parameter entities or an external subset.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    auto status = XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
    if (state.builder.doctype) throw MetadataError(msg("declaration_dtd_ignoree"));
    if (status != XML_STATUS_OK) {
        auto code = XML_GetErrorCode(parser.get());
        std::string text = XML_ErrorString(code);
        text += ": line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
                std::to_string(XML_GetCurrentColumnNumber(parser.get()));
        throw MetadataError(text);
    }
    if (document.nodes_.empty()) throw MetadataError(std::string(XML_ErrorString(XML_ERROR_NO_ELEMENTS)));
    return document;
}

XmlDocument read_xml(std::istream& stream) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() <= XML_LIMIT && stream) {
        auto want = std::min(sizeof buffer, XML_LIMIT + 1 - bytes.size());
        stream.read(buffer, static_cast<std::streamsize>(want));
        bytes.append(buffer, static_cast<std::size_t>(stream.gcount()));
    }
    if (stream.bad()) throw OsError("read error");
    return parse_xml(bytes);
}

const std::string& XmlElement::ns() const { return document_->nodes_[index_].ns; }
const std::string& XmlElement::name() const { return document_->nodes_[index_].name; }

bool XmlElement::is(std::string_view ns, std::string_view name) const {
    const auto& node = document_->nodes_[index_];
    return node.name == name && node.ns == ns;
}

std::optional<std::string> XmlElement::attribute(std::string_view name, std::string_view ns) const {
    for (const auto& a : document_->nodes_[index_].attributes)
        if (a.name == name && a.ns == ns) return a.value;
    return std::nullopt;
}

std::vector<XmlElement> XmlElement::children() const {
    std::vector<XmlElement> out;
    const auto& nodes = document_->nodes_;
    for (std::size_t i = index_ + 1; i < nodes[index_].end; i = nodes[i].end) out.push_back(XmlElement(document_, i));
    return out;
}

std::vector<XmlElement> XmlElement::descendants() const {
    std::vector<XmlElement> out;
    for (std::size_t i = index_ + 1; i < document_->nodes_[index_].end; ++i) out.push_back(XmlElement(document_, i));
    return out;
}

std::string XmlElement::text() const {
    const auto& node = document_->nodes_[index_];
    return document_->text_.substr(node.text_begin, node.text_end - node.text_begin);
}

}  // namespace ombrelis
