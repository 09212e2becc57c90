/*
 * Parses XML with Expat into a flat XmlDocument, one node per element in document order, and
 * answers queries through XmlElement handles into it. parse_xml's callbacks push a node on each
 * start tag, record at its end tag the index just past its last descendant, and feed character
 * data to the Cleaner of every element still open, so an element's text includes its descendants'
 * text. A DOCTYPE, bounds on input size, depth and kept text, and the reading budget on the
 * parser's memory all end the parse with an exception. children and descendants walk the flat
 * array by those end indices.
 */
#include "core/book_metadata/xml.hpp"

#include <expat.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <istream>
#include <memory>

#include "core/book_metadata/clean.hpp"
#include "core/book_metadata/reading_budget.hpp"
#include "core/failures.hpp"
#include "core/text.hpp"

namespace ombrelis {

namespace {

// Expat reports qualified names as "namespace<SEP>local"; a local name never holds a space.
constexpr XML_Char SEPARATOR = ' ';

// The last separator splits the name, so a name with no namespace gets an empty ns: "urn:x svg"
// gives ns "urn:x" and local "svg".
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

// One run of the text read: white space, or anything else.
struct Run {
    bool space;
    std::string_view text;
};

// Splits a piece of text into runs once, so that each open element takes it at the cost of the runs
// it keeps rather than of every byte.
void split_runs(std::string_view text, std::vector<Run>& runs) {
    runs.clear();
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::size_t run_start = 0;
    bool run_space = false;
    // U8_NEXT advances i past a malformed sequence and yields a negative c, counted as non-space;
    // a run closes whenever the space flag changes, so "a  b" gives three runs, "a", "  " and "b".
    for (std::int32_t i = 0; i < length;) {
        auto start = static_cast<std::size_t>(i);
        UChar32 c;
        U8_NEXT(p, i, length, c);
        bool space = c >= 0 && is_unicode_space(static_cast<char32_t>(c));
        if (start == 0) {
            run_space = space;
        } else if (space != run_space) {
            runs.push_back({run_space, text.substr(run_start, start - run_start)});
            run_start = start;
            run_space = space;
        }
    }
    // The last run is never closed inside the loop; empty text gives no runs at all.
    if (!text.empty()) runs.push_back({run_space, text.substr(run_start)});
}

// index points into the document's nodes_; text collects what this element receives until its end
// tag.
struct OpenElement {
    std::size_t index;
    Cleaner text;
};

struct ParserDeleter {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

// The builder callbacks need XmlDocument's private parts; they live in this friend.
XmlDocument parse_xml(std::string_view bytes) {
    if (bytes.size() > XML_LIMIT) throw MetadataError(msg("metadonnees_xml_trop_volumineuses"));

    // The parser's own memory counts against the reading's budget, like everything else it holds.
    static const XML_Memory_Handling_Suite memory{ReadingBudget::allocate, ReadingBudget::reallocate,
                                                  ReadingBudget::free};
    // Qualified names come back split on SEPARATOR only because it is passed here; a null parser
    // is reported as out of memory.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate_MM(nullptr, &memory, &SEPARATOR));
    if (!parser) throw std::bad_alloc();

    XmlDocument document;
    struct State {
        XML_Parser parser = nullptr;
        XmlDocument* document = nullptr;
        std::vector<OpenElement> open;  // the elements not yet closed, outermost first
        std::vector<Run> runs;
        std::size_t text_kept = 0;      // bytes of cleaned text held by all elements
        bool doctype = false;
        std::optional<std::string> refused;  // why a bound stopped the parser
        void refuse(std::string reason) {
            refused = std::move(reason);
            XML_StopParser(parser, XML_FALSE);
        }
    } state;
    state.parser = parser.get();
    state.document = &document;

    // Every callback is a captureless lambda, converted to the plain function pointer Expat takes,
    // and reaches the parse only through this user data, so state must outlive XML_Parse.
    XML_SetUserData(parser.get(), &state);
    // Refused the moment it appears: nothing after it (entity declarations) is ever processed.
    XML_SetStartDoctypeDeclHandler(parser.get(), [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto* s = static_cast<State*>(data);
        s->doctype = true;
        XML_StopParser(s->parser, XML_FALSE);
    });
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto* s = static_cast<State*>(data);
            // Checked before pushing, so at most XML_DEPTH_LIMIT elements are ever open; after
            // refuse the handler returns without adding the node.
            if (s->open.size() >= XML_DEPTH_LIMIT)
                return s->refuse("elements nested deeper than " + std::to_string(XML_DEPTH_LIMIT) + " levels");
            auto& nodes = s->document->nodes_;
            XmlDocument::Node node;
            split_name(name, node.ns, node.name);
            for (const XML_Char** a = attributes; *a; a += 2) {
                XmlDocument::Attribute attribute;
                split_name(a[0], attribute.ns, attribute.name);
                attribute.value = a[1];
                node.attributes.push_back(std::move(attribute));
            }
            // The index is taken before push_back, so it is the position the node lands at; its
            // end is set only at the end tag.
            s->open.push_back({nodes.size(), {}});
            nodes.push_back(std::move(node));
        },
        [](void* data, const XML_Char*) {
            auto* s = static_cast<State*>(data);
            auto& open = s->open.back();
            auto& node = s->document->nodes_[open.index];
            // end becomes the index after the last descendant: for <a><b/></a>, a is 0 and b is 1,
            // and both end at 2.
            node.end = s->document->nodes_.size();
            node.text = open.text.take();
            s->open.pop_back();
        });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
        auto* s = static_cast<State*>(data);
        // Text outside the root element is white space only and belongs to no element.
        if (s->open.empty()) return;
        split_runs(std::string_view(text, static_cast<std::size_t>(length)), s->runs);
        // Every open element takes the same runs, so text inside nested elements counts once per
        // ancestor in text_kept; an element stops taking runs once its Cleaner reports full.
        for (auto& element : s->open) {
            std::size_t before = element.text.text().size();
            for (const auto& run : s->runs) {
                if (element.text.full()) break;
                if (run.space) element.text.space();
                else element.text.feed(run.text);
            }
            s->text_kept += element.text.text().size() - before;
        }
        // Checked after the whole piece, so text_kept can pass the limit by up to one piece before
        // the parser stops.
        if (s->text_kept > XML_TEXT_LIMIT)
            s->refuse("elements holding more than " + std::to_string(XML_TEXT_LIMIT) + " bytes of text together");
    });
    // Never load external parameter entities or an external subset.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    // The whole input goes in one final call; a stopped parser returns a failing status, so the
    // doctype and refusal checks come first and report their own reason instead of Expat's abort
    // error.
    auto status = XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
    if (state.doctype) throw MetadataError(msg("declaration_dtd_ignoree"));
    if (state.refused) throw MetadataError(*state.refused);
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
    // Reads at most XML_LIMIT + 1 bytes, one more than allowed, so an oversize stream reaches
    // parse_xml's size check and is refused rather than truncated.
    while (bytes.size() <= XML_LIMIT && stream) {
        auto want = std::min(sizeof buffer, XML_LIMIT + 1 - bytes.size());
        stream.read(buffer, static_cast<std::streamsize>(want));
        bytes.append(buffer, static_cast<std::size_t>(stream.gcount()));
    }
    // A short read at end of stream sets eof and fail and ends the loop normally; only bad() means
    // the read itself failed.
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
    // Each step jumps past a child's whole subtree: for <a><b><c/></b><d/></a>, with a at 0, the
    // walk visits b at 1, then b's end 3, which is d, then stops at a's end 4.
    for (std::size_t i = index_ + 1; i < nodes[index_].end; i = nodes[i].end) out.push_back(XmlElement(document_, i));
    return out;
}

std::vector<XmlElement> XmlElement::descendants() const {
    std::vector<XmlElement> out;
    // Every index inside the element's range, depth-first in document order.
    for (std::size_t i = index_ + 1; i < document_->nodes_[index_].end; ++i) out.push_back(XmlElement(document_, i));
    return out;
}

const std::string& XmlElement::text() const { return document_->nodes_[index_].text; }

}  // namespace ombrelis
