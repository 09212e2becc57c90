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
#include "core/book_metadata/reading_budget.hpp"
#include "core/book_metadata/xmp.hpp"
#include "core/failures.hpp"

namespace ombrelis {

namespace {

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

// The top-level entries of a dictionary that matter to the cross-reference check: integers, names
// and the integers of an array. Indirect values are dropped (they cannot be checked here).
struct DictionaryEntries {
    std::map<std::string, long long> integers;
    std::map<std::string, std::string> names;
    bool has_index = false;
    long long index_entries = 0;  // the sum of the counts of the /Index array
};

// What the structure checks below may read: a sound file needs a few tokens per cross-reference
// section and per object stream, so a file needing more is refused rather than checked at length.
constexpr std::size_t CHECK_TOKEN_LIMIT = 1000000;
// Most cross-reference sections followed; sound files hold one per incremental update.
constexpr std::size_t XREF_SECTION_LIMIT = 10000;

// Reads tokens for the structure checks, counting them.
class CheckReader {
public:
    explicit CheckReader(const std::string& bytes)
        : buffer_(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), bytes.size()),
          input_(std::make_shared<BufferInputSource>("pdf", &buffer_, false)) {
        tokenizer_.allowEOF();
    }
    void seek(long long offset) { input_->seek(offset, SEEK_SET); }
    QPDFTokenizer::Token next() {
        if (++tokens_ > CHECK_TOKEN_LIMIT)
            throw MetadataError("cross-reference structure larger than " + std::to_string(CHECK_TOKEN_LIMIT) +
                                " tokens");
        return tokenizer_.readToken(input_, "structure check", true);
    }
    // Reads the dictionary whose "<<" is the next token. No value when it is not one.
    std::optional<DictionaryEntries> dictionary();
    // Reads "number generation obj" at `offset`; false when something else stands there.
    bool object_header(long long offset, long long number = -1);

private:
    Buffer buffer_;
    std::shared_ptr<InputSource> input_;
    QPDFTokenizer tokenizer_;
    std::size_t tokens_ = 0;
};

std::optional<DictionaryEntries> CheckReader::dictionary() {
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
                            static_cast<long long>(XREF_TOTAL_LIMIT) + 1);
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

bool CheckReader::object_header(long long offset, long long number) {
    seek(offset);
    auto first = next();
    if (!first.isInteger() || (number >= 0 && QUtil::string_to_ll(first.getValue().c_str()) != number)) return false;
    return next().isInteger() && next().isWord("obj");
}

bool is_pdf_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

// Counts the entries of a classic cross-reference table whose subsections start at `at` (just past
// "xref"), adding them to `entries` and stopping past `limit`. Gives the offset of the "trailer"
// keyword that follows, or no value when the table is not understood (the reader will judge it).
std::optional<std::size_t> classic_table(const std::string& bytes, std::size_t at, long long& entries, long long limit) {
    auto skip_space = [&] {
        while (at < bytes.size() && is_pdf_space(bytes[at])) ++at;
    };
    auto number = [&](long long& value) {
        std::size_t start = at;
        value = 0;
        while (at < bytes.size() && at - start < 12 && bytes[at] >= '0' && bytes[at] <= '9')
            value = value * 10 + (bytes[at++] - '0');
        return at > start;
    };
    while (true) {
        skip_space();
        if (bytes.compare(at, 7, "trailer") == 0) return at;
        long long first = 0, count = 0;
        if (!number(first)) return std::nullopt;
        skip_space();
        if (!number(count)) return std::nullopt;
        entries += count;
        if (entries > limit) return at;
        for (long long i = 0; i < count; ++i) {
            long long ignored = 0;
            skip_space();
            if (!number(ignored)) return std::nullopt;
            skip_space();
            if (!number(ignored)) return std::nullopt;
            skip_space();
            if (at >= bytes.size() || (bytes[at] != 'n' && bytes[at] != 'f')) return std::nullopt;
            ++at;
        }
    }
}

// Follows the chains of cross-reference sections as the reader may, and refuses, before the reader
// builds its table: a cross-reference stream claiming more than XREF_ENTRY_LIMIT entries, and
// sections holding more than XREF_TOTAL_LIMIT entries together. Every "startxref" near the end of
// the file starts a chain: the reader takes the last one followed by an offset, and a comment or a
// damaged line can make that another than the last in the file. Anything this walk cannot
// understand is left to the reader.
void check_cross_references(CheckReader& reader, const std::string& bytes) {
    // The reader looks for "startxref" in the last 1054 bytes.
    constexpr std::size_t TAIL = 2048;
    std::vector<long long> pending;
    std::size_t tail_start = bytes.size() > TAIL ? bytes.size() - TAIL : 0;
    for (auto at = bytes.find("startxref", tail_start); at != std::string::npos; at = bytes.find("startxref", at + 1)) {
        reader.seek(static_cast<long long>(at + 9));
        auto offset = reader.next();
        if (offset.isInteger()) pending.push_back(QUtil::string_to_ll(offset.getValue().c_str()));
    }

    std::set<long long> seen;
    long long total = 0;
    auto too_many = [&] {
        return MetadataError("cross-reference sections holding more than " + std::to_string(XREF_TOTAL_LIMIT) +
                             " entries together");
    };
    while (!pending.empty()) {
        long long offset = pending.back();
        pending.pop_back();
        if (offset < 0 || static_cast<unsigned long long>(offset) >= bytes.size() || !seen.insert(offset).second) continue;
        if (seen.size() > XREF_SECTION_LIMIT)
            throw MetadataError("more than " + std::to_string(XREF_SECTION_LIMIT) + " cross-reference sections");
        reader.seek(offset);
        auto first = reader.next();
        std::optional<DictionaryEntries> dictionary;
        if (first.isWord("xref")) {
            auto trailer = classic_table(bytes, static_cast<std::size_t>(offset) + 4, total,
                                         static_cast<long long>(XREF_TOTAL_LIMIT));
            if (total > static_cast<long long>(XREF_TOTAL_LIMIT)) throw too_many();
            if (!trailer) continue;
            reader.seek(static_cast<long long>(*trailer + 7));
            dictionary = reader.dictionary();
            if (!dictionary) continue;
        } else if (reader.object_header(offset)) {
            dictionary = reader.dictionary();
            if (!dictionary) continue;
            auto type = dictionary->names.find("/Type");
            if (type == dictionary->names.end() || type->second != "/XRef") continue;
            long long entries = 0;
            if (dictionary->has_index) {
                entries = dictionary->index_entries;
            } else if (auto size = dictionary->integers.find("/Size"); size != dictionary->integers.end()) {
                entries = std::max(0LL, size->second);
            }
            if (entries > static_cast<long long>(XREF_ENTRY_LIMIT))
                throw MetadataError("cross-reference stream at offset " + std::to_string(offset) +
                                    " holds more than " + std::to_string(XREF_ENTRY_LIMIT) + " entries");
            total += entries;
            if (total > static_cast<long long>(XREF_TOTAL_LIMIT)) throw too_many();
        } else {
            continue;
        }
        for (const char* link : {"/Prev", "/XRefStm"})
            if (auto it = dictionary->integers.find(link); it != dictionary->integers.end()) pending.push_back(it->second);
    }
}

// Refuses object streams that would make the reader build more than the cross-reference lists: to
// reach one object of a stream, the reader parses the stream's whole header of /N number pairs and
// every object of it that the table names. Each object of a sound stream has an entry of its own,
// so together the streams hold at most XREF_TOTAL_LIMIT objects. Runs once the table is read and
// before any object is.
void check_object_streams(CheckReader& reader, QPDF& pdf) {
    auto table = pdf.getXRefTable();
    std::set<int> streams;
    for (const auto& [object, entry] : table)
        if (entry.getType() == 2) streams.insert(entry.getObjStreamNumber());
    long long objects = 0;
    for (int number : streams) {
        auto damaged = [&](const std::string& why) { return MetadataError("object stream " + std::to_string(number) + " " + why); };
        auto entry = table.find(QPDFObjGen(number, 0));
        // A stream inside another one, or a missing one: nothing in it can be read.
        if (entry == table.end() || entry->second.getType() != 1) throw damaged("is not an object of the file");
        if (!reader.object_header(entry->second.getOffset(), number)) throw damaged("is not where the table says");
        auto dictionary = reader.dictionary();
        if (!dictionary) throw damaged("has no dictionary");
        auto count = dictionary->integers.find("/N");
        if (count == dictionary->integers.end() || count->second < 0) throw damaged("has no object count");
        objects += count->second;
        if (objects > static_cast<long long>(XREF_TOTAL_LIMIT))
            throw MetadataError("object streams holding more than " + std::to_string(XREF_TOTAL_LIMIT) +
                                " objects together");
    }
}

// Runs a structure check: its refusals and running out of memory end the reading; what it cannot
// read, the reader will judge.
template <class Check>
void structure_check(Check&& check) {
    try {
        check();
    } catch (const MetadataError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
    }
}

void fill_from_metadata_stream(QPDF& pdf, BookPair& pair) {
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
    fill_from_xmp(parse_xml(sink.bytes), pair);
}

}  // namespace

std::optional<BookPair> pdf_metadata(const std::filesystem::path& path, const BookOpener& opener) {
    return book_files::contained([&] { return pdf_inflate::pdf_metadata(path, pdf_inflate::Limits{}, opener); });
}

std::optional<BookPair> pdf_inflate::pdf_metadata(const std::filesystem::path& path, const Limits& limits,
                                                  const BookOpener& opener) {
    std::string bytes;
    {
        auto file = book_files::open(path, opener);
        if (book_files::size_of(file.get(), path) > PDF_LIMIT)
            throw MetadataError(msg("pdf_trop_volumineux_pour_lextraction"));
        // The file may have grown since its size was read.
        bytes = book_files::read_at_most(file.get(), PDF_LIMIT + 1, path);
    }
    if (bytes.size() > PDF_LIMIT) throw MetadataError(msg("pdf_trop_volumineux_pour_lextraction"));

    CheckReader reader(bytes);
    structure_check([&] { check_cross_references(reader, bytes); });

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
    // The reader takes a refused allocation inside an object for a damaged object and goes on.
    auto memory_refused = [] { return ReadingBudget::current() && ReadingBudget::current()->exceeded(); };
    if (memory_refused()) throw book_files::memory_exceeded();
    structure_check([&] { check_object_streams(reader, pdf); });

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
    if (memory_refused()) throw book_files::memory_exceeded();
    if (pair.title.empty() || pair.author.empty()) {
        try {
            fill_from_metadata_stream(pdf, pair);
        } catch (const std::exception&) {
            // What the information dictionary gave stays.
        }
    }
    return pair;
}

}  // namespace ombrelis
