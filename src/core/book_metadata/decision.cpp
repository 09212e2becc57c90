// Which title and author a book file is stored with, and from which source.
#include "core/book_metadata/book_metadata.hpp"
#include "core/failures.hpp"
#include "core/windows/platform.hpp"

namespace ombrelis {

BookPair stored_fields(const EntryRow* old, std::string_view source) {
    if (!old) return EMPTY;
    return BookPair{old->title_source == source ? old->title : std::string(),
                    old->author_source == source ? old->author : std::string()};
}

namespace {

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

Message metadata_error(std::string_view label, std::string_view extension, const std::exception& failure) {
    return msg("metadata_error",
               {{"path", std::string(label)}, {"format", upper_ascii(extension)}, {"error", error_value(failure)}});
}

}  // namespace

BookFields book_metadata(const std::filesystem::path& path, std::string_view extension, std::int64_t size,
                         std::int64_t modified, const EntryRow* old, const std::optional<BookPair>& companion,
                         std::vector<Message>& errors, std::string_view label, const BookOpener& opener) {
    BookPair embedded = EMPTY;
    std::string embedded_source = std::string(extension) + "-embedded";
    if (extension == "epub" || extension == "pdf") {
        BookPair earlier = stored_fields(old, embedded_source);
        if (old && !earlier.title.empty() && !earlier.author.empty() && old->size == size && old->modified == modified) {
            embedded = earlier;
        } else {
            try {
                if (extension == "epub") {
                    embedded = epub_metadata(path, opener);
                } else {
                    auto read = pdf_metadata(path, opener);
                    embedded = read ? *read : earlier;
                }
            } catch (const ChangedDuringWalk&) {
                throw;
            } catch (const MetadataError& failure) {
                // Unusable contents: values embedded earlier are dropped. A PDF the reader cannot
                // parse is common enough that it is not reported.
                if (extension == "epub") errors.push_back(metadata_error(label, extension, failure));
                embedded = EMPTY;
            } catch (const OsError& failure) {
                // A passing obstacle (locked, vanished) keeps what was read before.
                errors.push_back(metadata_error(label, extension, failure));
                embedded = earlier;
            } catch (const std::exception& failure) {
                // Anything else (memory running out above all) stays with this one file, which is
                // then taken for a damaged one.
                if (extension == "epub") errors.push_back(metadata_error(label, extension, failure));
                embedded = EMPTY;
            }
        }
    }
    BookPair from_companion = companion ? *companion : stored_fields(old, SOURCE_OPF);

    BookFields out;
    auto decide = [&](const std::string& mine, const std::string& theirs, std::string& value, std::string& source) {
        if (!mine.empty()) {
            value = mine;
            source = embedded_source;
        } else if (!theirs.empty()) {
            value = theirs;
            source = SOURCE_OPF;
        }
    };
    decide(embedded.title, from_companion.title, out.title, out.title_source);
    decide(embedded.author, from_companion.author, out.author, out.author_source);
    return out;
}

}  // namespace ombrelis
