// PDF metadata through qpdf: the whole file read into memory (bounded), parsed strictly without
// recovery, then the information dictionary and, for what it lacks, the XMP packet.
// Use qpdf's std::shared_ptr interfaces only.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "core/book_metadata/book_metadata.hpp"
#include "core/book_metadata/files.hpp"
#include "core/failures.hpp"

namespace ombrelis {

namespace {

constexpr std::string_view RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view XML_NS = "http://www.w3.org/XML/1998/namespace";

// Collects a stream's decoded bytes and gives up past a limit, so a compressed packet cannot
// inflate without bound.
class BoundedSink final : public Pipeline {
public:
    explicit BoundedSink(std::size_t limit) : Pipeline("bounded sink", nullptr), limit_(limit) {}
    void write(unsigned char const* data, size_t length) override {
        if (length > limit_ - bytes.size()) {
            overflowed = true;
            throw std::length_error("stream larger than its limit");
        }
        bytes.append(reinterpret_cast<const char*>(data), length);
    }
    void finish() override {}
    std::string bytes;
    bool overflowed = false;

private:
    std::size_t limit_;
};

std::string text_value(QPDFObjectHandle object) {
    if (!object.isString()) return {};
    return clean(object.getUTF8Value());
}

// The text of a property: an element's text, or an attribute's value.
struct XmpValue {
    std::string lang;
    std::string text;
};

// Dublin Core values of one property in the packet: rdf:li items of its rdf:Alt / rdf:Seq / rdf:Bag
// when it has them, else its own text; the simple attribute form counts as one value.
std::vector<XmpValue> xmp_values(const XmlDocument& packet, std::string_view property) {
    std::vector<XmpValue> out;
    auto visit = [&](const XmlElement& description) {
        if (auto attribute = description.attribute(property, DC)) out.push_back({"x-default", *attribute});
        for (const auto& element : description.children()) {
            if (!element.is(DC, property)) continue;
            bool listed = false;
            for (const auto& container : element.children()) {
                if (!(container.is(RDF, "Alt") || container.is(RDF, "Seq") || container.is(RDF, "Bag"))) continue;
                listed = true;
                for (const auto& item : container.children())
                    if (item.is(RDF, "li")) out.push_back({item.attribute("lang", XML_NS).value_or(""), item.text()});
            }
            if (!listed) out.push_back({"x-default", element.text()});
        }
    };
    auto root = packet.root();
    if (root.is(RDF, "Description")) visit(root);
    for (const auto& element : root.descendants())
        if (element.is(RDF, "Description")) visit(element);
    return out;
}

void fill_from_xmp(QPDF& pdf, BookPair& pair) {
    auto metadata = pdf.getRoot().getKey("/Metadata");
    if (!metadata.isStream()) return;
    BoundedSink sink(XML_LIMIT);
    bool ok = false;
    try {
        ok = metadata.pipeStreamData(&sink, nullptr, 0, qpdf_dl_generalized, true, false);
    } catch (const std::exception&) {
        return;
    }
    if (!ok || sink.overflowed) return;
    XmlDocument packet = parse_xml(sink.bytes);
    if (pair.title.empty()) {
        auto titles = xmp_values(packet, "title");
        std::string title;
        for (const auto& value : titles)
            if (value.lang == "x-default") {
                title = clean(value.text);
                break;
            }
        if (title.empty() && !titles.empty()) title = clean(titles.front().text);
        pair.title = title;
    }
    if (pair.author.empty()) {
        std::string author;
        for (const auto& value : xmp_values(packet, "creator")) {
            std::string creator = clean(value.text);
            if (creator.empty()) continue;
            if (!author.empty()) author += " / ";
            author += creator;
        }
        pair.author = clean(author);
    }
}

}  // namespace

std::optional<BookPair> pdf_metadata(const std::filesystem::path& path) {
    std::string bytes;
    {
        auto file = book_files::open(path);
        if (book_files::size_of(file.get(), path) > PDF_LIMIT)
            throw MetadataError(msg("pdf_trop_volumineux_pour_lextraction"));
        // The file may have grown since its size was read.
        bytes = book_files::read_at_most(file.get(), PDF_LIMIT + 1, path);
    }
    if (bytes.size() > PDF_LIMIT) throw MetadataError(msg("pdf_trop_volumineux_pour_lextraction"));

    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(false);
    try {
        pdf.processMemoryFile(book_files::path_text(path).c_str(), bytes.data(), bytes.size());
    } catch (const QPDFExc& failure) {
        // A password is needed: encrypted, which is not a failure.
        if (failure.getErrorCode() == qpdf_e_password) return EMPTY;
        throw MetadataError(std::string(failure.what()));
    } catch (const std::exception& failure) {
        throw MetadataError(std::string(failure.what()));
    }

    BookPair pair;
    try {
        if (pdf.isEncrypted()) return EMPTY;
        auto info = pdf.getTrailer().getKey("/Info");
        if (info.isDictionary()) {
            pair.title = text_value(info.getKey("/Title"));
            pair.author = text_value(info.getKey("/Author"));
        }
    } catch (const std::exception&) {
        return EMPTY;
    }
    if (pair.title.empty() || pair.author.empty()) {
        try {
            fill_from_xmp(pdf, pair);
        } catch (const std::exception&) {
            // What the information dictionary gave stays.
        }
    }
    return pair;
}

}  // namespace ombrelis
