#pragma once
// Titles and authors of book files: read from an EPUB's package document, a PDF's information
// dictionary and XMP packet, or the folder's companion "metadata.opf".
//
// Everything here reads outside input, so every reading is bounded before it is parsed, XML with a
// document type declaration is refused, and references inside archives must stay inside them.
// What the readers build is bounded too (see each limit), and each reading of one file holds at most
// READING_MEMORY_LIMIT: past any bound the file is taken for a damaged one, and nothing else fails.
// No function holds shared state (the PDF reader's decoders are replaced once per process, and
// each reading counts what they inflate on its own thread); all run on the scan's worker thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/book_metadata/clean.hpp"
#include "core/book_metadata/xml.hpp"
#include "core/messages.hpp"
#include "core/store/rows.hpp"

struct zip;  // libzip's archive, kept out of this header

namespace ombrelis {

// Extensions (case-folded, without the dot) that make a file a book file. Embedded metadata is
// read from "epub" and "pdf" only; the others get theirs from a companion alone.
inline constexpr std::array<std::string_view, 5> BOOK_EXTENSIONS{"epub", "mobi", "pdf", "azw", "azw3"};
bool is_book_extension(std::string_view extension);

inline constexpr std::uint64_t PDF_LIMIT = 67108864;    // largest PDF file read
inline constexpr std::uint64_t EPUB_LIMIT = 134217728;  // largest EPUB file opened
// Most entries that an EPUB's central directory may list: the most a ZIP archive without its 64-bit
// extension can hold, far above any book. The ZIP reader builds a record for every entry on
// opening, so a small file listing millions of tiny entries would otherwise cost memory and time.
inline constexpr std::uint64_t EPUB_ENTRY_LIMIT = 65535;
inline constexpr std::size_t XREF_ENTRY_LIMIT = 250000; // most entries of one PDF cross-reference stream
// Most entries of all the cross-reference sections of a PDF together (an incremental update adds a
// section), and so most objects of all its object streams together. The reader builds a table
// entry for each, and a few objects per page is the rule: a file of PDF_LIMIT holding this many is
// already far out of the ordinary, while chained sections each under XREF_ENTRY_LIMIT could
// otherwise add up to tens of millions.
inline constexpr std::size_t XREF_TOTAL_LIMIT = 2 * XREF_ENTRY_LIMIT;
// What the compressed streams of a PDF (object streams, cross-reference streams, the XMP packet) may
// inflate to while it is read: one stream, then all of them together. A deflate stream expands about a
// thousandfold, so without a bound a small file could fill memory. No stream that a file of at most
// PDF_LIMIT legitimately needs is larger than such a file, and reading a title touches a few streams
// only; the total also caps the time and the objects parsed when a file holds many such streams.
inline constexpr std::uint64_t PDF_STREAM_INFLATE_LIMIT = PDF_LIMIT;
inline constexpr std::uint64_t PDF_INFLATE_LIMIT = 2 * PDF_LIMIT;

inline constexpr std::string_view PACKAGE_NS = "urn:oasis:names:tc:opendocument:xmlns:container";
inline constexpr std::string_view DC = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view OPF = "http://www.idpf.org/2007/opf";

// Opens a book or companion file for reading; the caller owns the file. The walk opens each one
// relative to its open folder, refusing what is no longer the file it listed (a link, a pipe,
// another file); without an opener a file is opened by its path.
using BookOpener = std::function<std::FILE*()>;

// Title and author, each empty when unknown.
struct BookPair {
    std::string title;
    std::string author;
    friend bool operator==(const BookPair&, const BookPair&) = default;
};
inline const BookPair EMPTY{};

// Values of the entries' `title_source` and `author_source` columns.
inline constexpr std::string_view SOURCE_EPUB = "epub-embedded";
inline constexpr std::string_view SOURCE_PDF = "pdf-embedded";
inline constexpr std::string_view SOURCE_OPF = "opf";

// What a book file is stored with.
struct BookFields {
    std::string title;
    std::string author;
    std::string title_source;
    std::string author_source;
    friend bool operator==(const BookFields&, const BookFields&) = default;
};

// White space runs (Unicode white space, line breaks, no-break spaces) become one space, the ends
// are trimmed, and the result is cut to its first TEXT_LIMIT code points.
std::string clean(std::string_view value);
// The form in which titles, authors and file names are compared: cleaned, case-folded, NFC.
std::string normalized(std::string_view value);

// Title and author of a package document (or a companion): Dublin Core titles and creators of its
// `metadata`, repeats dropped, joined with " / ".
BookPair opf_fields(const XmlDocument& package);
// Book file names that a package names in its manifest items and guide references, normalized.
std::set<std::string> explicit_names(const XmlDocument& package);

// The values stored in `old` for one source ("epub-embedded", "pdf-embedded", "opf"); a field
// whose stored source differs is empty.
BookPair stored_fields(const EntryRow* old, std::string_view source);

// An open EPUB (ZIP) archive. Only the central directory is read on opening; members are read one
// by one, each bounded. Not shared between threads.
class EpubArchive {
public:
    // Opens the file. Operating-system failures are OsError; a file larger than EPUB_LIMIT is
    // MetadataError "epub_trop_volumineux_pour_lextraction"; anything the ZIP reader refuses is
    // MetadataError with the reader's text.
    explicit EpubArchive(const std::filesystem::path& path, const BookOpener& opener = nullptr);
    ~EpubArchive();
    EpubArchive(const EpubArchive&) = delete;
    EpubArchive& operator=(const EpubArchive&) = delete;

    // The decompressed size that the central directory gives for a member; MetadataError when the
    // member is missing.
    std::uint64_t member_size(std::string_view name) const;
    // The member's bytes, or no value when it is larger than `limit` (by the central directory,
    // checked before inflating, or by what inflating actually gives). MetadataError for a missing,
    // encrypted or corrupt member.
    std::optional<std::string> read_member(std::string_view name, std::size_t limit) const;
    // A member read as XML (bounded by XML_LIMIT, see read_xml).
    XmlDocument read_member_xml(std::string_view name) const;

private:
    ::zip* archive_ = nullptr;
};

// The package document of an EPUB: its path inside the archive and the parsed document.
struct EpubPackage {
    std::string path;
    XmlDocument document;
};
// Locates the package through "META-INF/container.xml". MetadataError "paquet_epub_introuvable"
// without a rootfile, "reference_de_paquet_epub_non_locale" for a path that is not a plain path
// inside the archive.
EpubPackage epub_package(const EpubArchive& archive);

// The pair embedded in an EPUB. MetadataError for anything unusable (too large, not a ZIP,
// damaged, no package); OsError passes through.
BookPair epub_metadata(const std::filesystem::path& path, const BookOpener& opener = nullptr);

// The pair embedded in a PDF, or no value when the program is built without a PDF reader.
// An encrypted PDF gives EMPTY, and so does one whose information dictionary cannot be read (its
// object stream inflating past the limits included). MetadataError when too large, unparsable,
// when a stream needed to open it inflates past the limits, when its cross-reference sections or
// object streams list more than XREF_TOTAL_LIMIT entries, or when reading it needs more memory than
// a reading may hold; OsError passes through.
std::optional<BookPair> pdf_metadata(const std::filesystem::path& path, const BookOpener& opener = nullptr);

// A companion's pair and the names (as given) of the folder's book files it describes; EMPTY and no
// names when it describes none of them unambiguously.
struct CompanionMatch {
    BookPair pair;
    std::set<std::string> names;
};
// MetadataError for an unusable document ("paquet_opf_introuvable" when the root is not a
// package); OsError passes through.
CompanionMatch companion_metadata(const std::filesystem::path& companion,
                                  const std::vector<std::string>& book_names, const BookOpener& opener = nullptr);

// Title, author and their sources for one book file seen by the walk.
// `extension` is case-folded and one of BOOK_EXTENSIONS; `size` and `modified` are what the walk
// just saw; `old` is the entry stored at the previous scan (null for a new file); `companion` is the
// companion's pair for this file (EMPTY when none applies), or no value when the folder's
// companion could not be read (the values taken from it earlier stay). Failures are appended to
// `errors` as "metadata_error" lines naming `label`, or dropped; this never throws for a damaged or
// unreadable book. Unchanged files whose title and author both came from their own metadata are
// not opened again. A file that the opener finds changed since the walk listed it
// (ChangedDuringWalk) is not this function's to report: that failure passes through.
BookFields book_metadata(const std::filesystem::path& path, std::string_view extension, std::int64_t size,
                         std::int64_t modified, const EntryRow* old, const std::optional<BookPair>& companion,
                         std::vector<Message>& errors, std::string_view label, const BookOpener& opener = nullptr);

}  // namespace ombrelis
