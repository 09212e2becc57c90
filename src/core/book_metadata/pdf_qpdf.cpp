// PDF metadata through qpdf: the whole file read into memory (bounded), parsed strictly without
// recovery, then the information dictionary and, for what it lacks, the XMP packet.
// Use qpdf's std::shared_ptr interfaces only.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QUtil.hh>

#include <map>
#include <set>

#include "core/book_metadata/book_metadata.hpp"
#include "core/book_metadata/files.hpp"
#include "core/book_metadata/pdf_inflate.hpp"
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

// The top-level entries of a dictionary that matter to the cross-reference check: integers, names
// and the integers of an array. Indirect values are dropped (they cannot be checked here).
struct DictionaryEntries {
    std::map<std::string, long long> integers;
    std::map<std::string, std::string> names;
    bool has_index = false;
    long long index_entries = 0;  // the sum of the counts of the /Index array
};

// Reads the dictionary whose "<<" is the next token. No value when it is not one.
std::optional<DictionaryEntries> read_dictionary(const std::shared_ptr<InputSource>& input) {
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    auto next = [&] { return tokenizer.readToken(input, "cross-reference check", true); };
    if (next().getType() != QPDFTokenizer::tt_dict_open) return std::nullopt;
    DictionaryEntries out;
    int depth = 1;
    std::string key;
    std::string last_integer_key;
    bool in_index = false;
    std::size_t index_position = 0;
    while (true) {
        auto token = next();
        switch (token.getType()) {
            case QPDFTokenizer::tt_eof:
            case QPDFTokenizer::tt_bad:
                return std::nullopt;
            case QPDFTokenizer::tt_dict_open:
            case QPDFTokenizer::tt_array_open:
                if (depth == 1 && key == "/Index" && token.getType() == QPDFTokenizer::tt_array_open) {
                    in_index = true;
                    out.has_index = true;
                }
                ++depth;
                break;
            case QPDFTokenizer::tt_dict_close:
            case QPDFTokenizer::tt_array_close:
                in_index = false;
                if (--depth == 0) return out;
                if (depth == 1) key.clear();
                break;
            case QPDFTokenizer::tt_integer:
                if (in_index && depth == 2) {
                    // Pairs of first object number and count; the sum saturates past the limit.
                    if (index_position++ % 2 == 1)
                        out.index_entries = std::min<long long>(
                            out.index_entries + std::max(0LL, QUtil::string_to_ll(token.getValue().c_str())),
                            static_cast<long long>(XREF_ENTRY_LIMIT) + 1);
                } else if (depth == 1 && !key.empty()) {
                    out.integers[key] = QUtil::string_to_ll(token.getValue().c_str());
                    last_integer_key = key;
                    key.clear();
                }
                break;
            case QPDFTokenizer::tt_name:
                if (depth == 1) {
                    if (key.empty()) {
                        key = token.getValue();
                    } else {
                        out.names[key] = token.getValue();
                        key.clear();
                    }
                }
                break;
            case QPDFTokenizer::tt_word:
                // "n g R": the value was a reference, not the integer read before it.
                if (depth == 1 && token.getValue() == "R") out.integers.erase(last_integer_key);
                break;
            default:
                if (depth == 1) key.clear();
                break;
        }
    }
}

// Follows the chain of cross-reference sections from "startxref", as the reader will, and refuses
// a cross-reference stream that claims more than XREF_ENTRY_LIMIT entries before the reader
// allocates a table for them. Anything this walk cannot understand is left to the reader.
void check_cross_reference_streams(const std::string& bytes) {
    auto at = bytes.rfind("startxref", std::string::npos);
    if (at == std::string::npos || bytes.size() - at > 2048) return;
    Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), bytes.size());
    auto input = std::make_shared<BufferInputSource>("pdf", &buffer, false);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    input->seek(static_cast<qpdf_offset_t>(at + 9), SEEK_SET);
    auto offset_token = tokenizer.readToken(input, "startxref", true);
    if (!offset_token.isInteger()) return;

    std::vector<long long> pending{QUtil::string_to_ll(offset_token.getValue().c_str())};
    std::set<long long> seen;
    while (!pending.empty() && seen.size() < 10000) {
        long long offset = pending.back();
        pending.pop_back();
        if (offset < 0 || static_cast<unsigned long long>(offset) >= bytes.size() || !seen.insert(offset).second) continue;
        input->seek(offset, SEEK_SET);
        auto first = tokenizer.readToken(input, "xref", true);
        std::optional<DictionaryEntries> dictionary;
        if (first.isWord("xref")) {
            auto trailer = bytes.find("trailer", static_cast<std::size_t>(offset));
            if (trailer == std::string::npos) continue;
            input->seek(static_cast<qpdf_offset_t>(trailer + 7), SEEK_SET);
            dictionary = read_dictionary(input);
            if (!dictionary) continue;
        } else if (first.isInteger()) {
            if (!tokenizer.readToken(input, "xref", true).isInteger()) continue;
            if (!tokenizer.readToken(input, "xref", true).isWord("obj")) continue;
            dictionary = read_dictionary(input);
            if (!dictionary) continue;
            auto type = dictionary->names.find("/Type");
            if (type == dictionary->names.end() || type->second != "/XRef") continue;
            long long entries = 0;
            if (dictionary->has_index) {
                entries = dictionary->index_entries;
            } else if (auto size = dictionary->integers.find("/Size"); size != dictionary->integers.end()) {
                entries = size->second;
            }
            if (entries > static_cast<long long>(XREF_ENTRY_LIMIT))
                throw MetadataError("cross-reference stream at offset " + std::to_string(offset) +
                                    " holds more than " + std::to_string(XREF_ENTRY_LIMIT) + " entries");
        } else {
            continue;
        }
        for (const char* link : {"/Prev", "/XRefStm"})
            if (auto it = dictionary->integers.find(link); it != dictionary->integers.end()) pending.push_back(it->second);
    }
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
    return pdf_inflate::pdf_metadata(path, pdf_inflate::Limits{});
}

std::optional<BookPair> pdf_inflate::pdf_metadata(const std::filesystem::path& path, const Limits& limits) {
    std::string bytes;
    {
        auto file = book_files::open(path);
        if (book_files::size_of(file.get(), path) > PDF_LIMIT)
            throw MetadataError(msg("pdf_trop_volumineux_pour_lextraction"));
        // The file may have grown since its size was read.
        bytes = book_files::read_at_most(file.get(), PDF_LIMIT + 1, path);
    }
    if (bytes.size() > PDF_LIMIT) throw MetadataError(msg("pdf_trop_volumineux_pour_lextraction"));

    try {
        check_cross_reference_streams(bytes);
    } catch (const MetadataError&) {
        throw;
    } catch (const std::exception&) {
        // What the check cannot read, the reader will judge.
    }

    // The reader takes a stream that stopped at a limit for a damaged one and goes on with what it
    // gave, so each step below asks the budget too.
    install();
    Budget budget(limits);
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(false);
    try {
        pdf.processMemoryFile(book_files::path_text(path).c_str(), bytes.data(), bytes.size());
    } catch (const QPDFExc& failure) {
        // A password is needed: encrypted, which is not a failure.
        if (failure.getErrorCode() == qpdf_e_password && !budget.exceeded()) return EMPTY;
        throw MetadataError(std::string(budget.exceeded().value_or(failure.what())));
    } catch (const std::exception& failure) {
        throw MetadataError(std::string(budget.exceeded().value_or(failure.what())));
    }
    if (budget.exceeded()) throw MetadataError(*budget.exceeded());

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
    if (budget.exceeded()) return EMPTY;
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
