// Embedded metadata of EPUB and PDF files, and the decision between embedded, companion and stored
// values during a walk.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/book_metadata/book_metadata.hpp"
#include "core/book_metadata/files.hpp"
#include "core/failures.hpp"
#include "support/links.hpp"
#include "support/epub_builder.hpp"
#include "support/outcome.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

using ombrelis::testing::make_link;

using namespace ombrelis;
using ombrelis::testing::EpubSpec;
using ombrelis::testing::metadata_failure;
using ombrelis::testing::TempDir;
using ombrelis::testing::write_epub;
using ombrelis::testing::write_file;

namespace {

// A file of the given size whose bytes past the start are a hole.
void grow_to(const std::filesystem::path& path, std::uint64_t size) {
    // Only a header is written; resize_file then extends the file to `size`, so the limit tests
    // can sit exactly at EPUB_LIMIT or PDF_LIMIT, or one byte past it, without writing the bytes.
    write_file(path, "%PDF-1.4\n");
    std::filesystem::resize_file(path, size);
}

}  // namespace

#ifndef _WIN32
// What took a proven file's place is neither followed (a link) nor waited for (a pipe).
TEST(BookFiles, OpeningRefusesLinksAndPipes) {
    TempDir dir;
    write_file(dir / "book.epub", "x");
    // The regular file exists before this check, and the link that needs it comes right after.
    OMBRELIS_SKIP_WITHOUT_LINKS();
    make_link(dir / "book.epub", dir / "link.epub");
    // Mode 0600 gives the named pipe to its owner alone; the test stops here if it cannot be made,
    // since the last check needs it.
    ASSERT_EQ(::mkfifo((dir / "pipe.epub").c_str(), 0600), 0);
    // A writer is kept open, so that an opening that does wait is not held for good.
    int writer = ::open((dir / "pipe.epub").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // O_NONBLOCK lets this open return at once on the pipe; the descriptor stays open until the
    // end of the test.
    ASSERT_GE(writer, 0);
    // The same call succeeds on the regular file, so the two throws below come from what stands at
    // the path and not from the opening itself.
    EXPECT_NO_THROW(book_files::open(dir / "book.epub"));
    EXPECT_THROW(book_files::open(dir / "link.epub"), OsError);
    EXPECT_THROW(book_files::open(dir / "pipe.epub"), OsError);
    ::close(writer);
}
#endif

// Each test gets a fresh temporary directory and one book path in it, which write_epub overwrites
// as each case is set up.
class Epub : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after `dir` because it is built from it; members are initialised in declaration
    // order.
    std::filesystem::path book = dir / "book.epub";
};

TEST_F(Epub, ReadsTitleAndAuthorOfEpub2AndEpub3) {
    for (int version : {2, 3}) {
        EpubSpec spec;
        spec.package.version = version;
        // A non-ASCII title checks that the text comes back as the same UTF-8 bytes.
        spec.package.titles = {"L'\u00C9cume des jours"};
        // Both creators are expected, in order, joined by " / ".
        spec.package.creators = {"Boris Vian", "Autre"};
        // The cover only adds a member to the archive; it has no part in the expected pair.
        spec.cover = {{"OEBPS/cover.jpg", std::string(1000, 'x')}};
        write_epub(book, spec);
        EXPECT_EQ(epub_metadata(book), (BookPair{"L'\u00C9cume des jours", "Boris Vian / Autre"})) << version;
    }
}

TEST_F(Epub, PackagePathMustStayAPlainPathInsideTheArchive) {
    EpubSpec spec;
    // The plain relative path is the accepted case that the loop below contrasts with.
    spec.package_path = "OEBPS/content.opf";
    write_epub(book, spec);
    {
        // Closed before the book is rewritten: Windows replaces no file that is open.
        EpubArchive archive(book);
        EXPECT_EQ(epub_package(archive).path, "OEBPS/content.opf");
    }
    // Absolute, doubled slash, dot segments, drive-relative, backslash, a directory and the empty
    // path are each refused.
    for (std::string path : {"/content.opf", "OEBPS//content.opf", "./content.opf", "../content.opf", "C:content.opf",
                             "OEBPS\\content.opf", "OEBPS/", "OEBPS/./content.opf", ""}) {
        spec.package_path = path;
        // No package member is written, so getting the same key for every path shows that the
        // reference itself is refused.
        spec.with_package = false;
        write_epub(book, spec);
        EXPECT_EQ(metadata_failure([&] { epub_metadata(book); }), "reference_de_paquet_epub_non_locale") << path;
    }
}

TEST_F(Epub, ContainerProblems) {
    // The rootfile has to be in this namespace: the same element without it counts as no rootfile.
    const std::string ns = "urn:oasis:names:tc:opendocument:xmlns:container";
    struct Case {
        const char* name;
        std::string container;
        std::string key;
    } cases[] = {
        {"no rootfile", "<container xmlns='" + ns + "'><rootfiles/></container>", "paquet_epub_introuvable"},
        {"rootfile without namespace", "<container><rootfiles><rootfile full-path='OEBPS/content.opf'/></rootfiles></container>",
         "paquet_epub_introuvable"},
        {"no full-path", "<container xmlns='" + ns + "'><rootfiles><rootfile/></rootfiles></container>", ""},
        {"doctype", "<!DOCTYPE container><container xmlns='" + ns + "'/>", "declaration_dtd_ignoree"},
        {"not well-formed", "<container", ""},
        {"first rootfile wins",
         "<container xmlns='" + ns + "'><rootfile full-path='../x.opf'/><rootfile full-path='OEBPS/content.opf'/></container>",
         "reference_de_paquet_epub_non_locale"},
    };
    // Cases with an empty key still expect a failure, only without a named key. With two
    // rootfiles, the first is taken, so its "../" path fails even though the second is sound.
    for (const auto& c : cases) {
        EpubSpec spec;
        spec.container = c.container;
        write_epub(book, spec);
        EXPECT_EQ(metadata_failure([&] { epub_metadata(book); }), c.key) << c.name;
    }
}

TEST_F(Epub, PackageDocumentIsBoundedAndRefusesADoctype) {
    std::string head = "<package xmlns='http://www.idpf.org/2007/opf'><metadata xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                       "<dc:title>Big</dc:title></metadata>";
    std::string tail = "</package>";
    EpubSpec spec;
    // Spaces pad the document to exactly XML_LIMIT bytes: head size plus padding plus the 10 bytes
    // of the tail. At that size it is still read.
    spec.package_text = head + std::string(XML_LIMIT - head.size() - tail.size(), ' ') + tail;
    write_epub(book, spec);
    EXPECT_EQ(epub_metadata(book), (BookPair{"Big", ""}));

    // One byte more than the limit is refused.
    spec.package_text = head + std::string(XML_LIMIT + 1 - head.size() - tail.size(), ' ') + tail;
    write_epub(book, spec);
    EXPECT_EQ(metadata_failure([&] { epub_metadata(book); }), "metadonnees_xml_trop_volumineuses");

    // A DOCTYPE is refused even in a document far below the size limit.
    spec.package_text = "<!DOCTYPE package>" + head + tail;
    write_epub(book, spec);
    EXPECT_EQ(metadata_failure([&] { epub_metadata(book); }), "declaration_dtd_ignoree");
}

TEST_F(Epub, MembersLyingAboutTheirSizeAreNeverInflatedWithoutBound) {
    // A directory entry claiming 4 GiB is refused before anything is inflated.
    EpubSpec huge;
    // A claimed size just under 2^32 is refused from the directory entry alone.
    huge.claimed_package_size = 0xFFFFFFF0u;
    write_epub(book, huge);
    EXPECT_EQ(metadata_failure([&] { epub_metadata(book); }), "metadonnees_xml_trop_volumineuses");

    // A member claiming a small size but inflating far beyond the limit fails, whichever way.
    EpubSpec bomb;
    // The real content is three times XML_LIMIT, while the directory claims 1000 bytes.
    bomb.package_text = "<package>" + std::string(3 * XML_LIMIT, ' ') + "</package>";
    bomb.claimed_package_size = 1000;
    write_epub(book, bomb);
    EXPECT_EQ(metadata_failure([&] { epub_metadata(book); }), "metadonnees_xml_trop_volumineuses");
    EpubArchive archive(book);
    // A MetadataError is turned into a one-byte string, so the check below accepts a throw, an
    // empty result, or at most the claimed size.
    auto bytes = [&] {
        try {
            return archive.read_member("OEBPS/content.opf", XML_LIMIT);
        } catch (const MetadataError&) {
            return std::optional<std::string>(std::string(1, '!'));
        }
    }();
    // Whatever happens, read_member never yields more than the 1000 bytes the entry claimed.
    EXPECT_TRUE(!bytes || bytes->size() <= 1000);
}

TEST_F(Epub, MembersAreReadWithinTheirLimit) {
    EpubSpec spec;
    spec.cover = {{"OEBPS/cover.jpg", std::string(5000, 'c')}};
    write_epub(book, spec);
    EpubArchive archive(book);
    // member_size gives the uncompressed size as recorded for the member.
    EXPECT_EQ(archive.member_size("OEBPS/cover.jpg"), 5000u);
    // The limit is inclusive: a limit equal to the size reads the whole member.
    EXPECT_EQ(archive.read_member("OEBPS/cover.jpg", 5000), std::string(5000, 'c'));
    // One byte under the size gives no value rather than a failure.
    EXPECT_EQ(archive.read_member("OEBPS/cover.jpg", 4999), std::nullopt);
    // write_epub also writes the mimetype member, with its standard text.
    EXPECT_EQ(archive.read_member("mimetype", 100), "application/epub+zip");
    // A missing member is a failure, not an empty value.
    EXPECT_EQ(metadata_failure([&] { archive.read_member("OEBPS/missing.jpg", 100); }), "");
    EXPECT_EQ(metadata_failure([&] { archive.read_member("oebps/cover.jpg", 100); }), "");  // names are exact
}

TEST_F(Epub, DamagedArchivesFailWithTheReadersText) {
    write_epub(book);
    std::string whole = ombrelis::testing::read_file(book);
    // The end of central directory record claims 65535 entries in a directory of three.
    std::string many = whole;
    // rfind takes the last end of central directory signature, which is the record itself.
    auto eocd = many.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(eocd, std::string::npos);
    // In that record, the 2-byte entry count for this disk and the 2-byte total count start at
    // offset 8; four 0xFF bytes set both to 65535.
    many.replace(eocd + 8, 4, "\xFF\xFF\xFF\xFF");
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not a zip", "This is not an archive at all."},
        {"empty", ""},
        {"truncated", whole.substr(0, whole.size() / 2)},
        {"central directory cut", whole.substr(0, whole.size() - 10)},
        {"entry count lies", many},
    };
    // Each damaged form fails without a named key.
    for (const auto& c : cases) {
        write_file(book, c.bytes);
        EXPECT_EQ(metadata_failure([&] { epub_metadata(book); }), "") << c.name;
    }
    // A sound archive with no package member fails the same way.
    EpubSpec missing;
    missing.with_package = false;
    write_epub(book, missing);
    EXPECT_EQ(metadata_failure([&] { epub_metadata(book); }), "");
}

TEST_F(Epub, SizeLimitIsCheckedBeforeOpening) {
    // One byte over is refused by its size alone, with its own key, before the ZIP reader sees the
    // contents.
    grow_to(book, EPUB_LIMIT + 1);
    EXPECT_EQ(metadata_failure([&] { epub_metadata(book); }), "epub_trop_volumineux_pour_lextraction");
    grow_to(book, EPUB_LIMIT);  // accepted, then refused by the ZIP reader
    EXPECT_EQ(metadata_failure([&] { epub_metadata(book); }), "");
    // A missing path and a directory raise OsError rather than a metadata failure.
    EXPECT_THROW(epub_metadata(dir / "missing.epub"), OsError);
    EXPECT_THROW(epub_metadata(dir.path()), OsError);
}

#ifdef OMBRELIS_HAVE_PDF

using ombrelis::testing::PdfSpec;
using ombrelis::testing::write_pdf;
using ombrelis::testing::xmp_packet;

class Pdf : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path book = dir / "book.pdf";

    // Writes the spec as the book and reads it back, so each case is one call.
    std::optional<BookPair> read(const PdfSpec& spec) {
        write_pdf(book, spec);
        return pdf_metadata(book);
    }
};

TEST_F(Pdf, InformationDictionaryThenXmpForWhatItLacks) {
    // Worked cases: "  Le   Titre " becomes "Le Titre" with its runs of spaces collapsed and its
    // ends trimmed. An XMP title is ignored once the information dictionary has one, while its
    // creators fill the missing author, dropping the blank " " and giving "Anne / Bob".
    // "x-default" wins over an earlier "fr", unless it is blank, and then the first alternative is
    // taken. Non-string values give nothing.
    struct Case {
        const char* name;
        PdfSpec spec;
        BookPair expected;
    } cases[] = {
        {"info", {.title = "  Le   Titre ", .author = "Auteur"}, {"Le Titre", "Auteur"}},
        {"utf-16 info", {.title = "L'\u00C9cume des jours", .author = "Boris Vian", .utf16 = true},
         {"L'\u00C9cume des jours", "Boris Vian"}},
        {"nothing", {}, EMPTY},
        {"title in info, creators in xmp",
         {.title = "Info", .xmp = xmp_packet({{"x-default", "Xmp"}}, {"Anne", " ", "Bob"})}, {"Info", "Anne / Bob"}},
        {"x-default alternative",
         {.xmp = xmp_packet({{"fr", "Titre"}, {"x-default", "Default"}}, {})}, {"Default", ""}},
        {"empty x-default gives the first",
         {.xmp = xmp_packet({{"fr", "Titre"}, {"x-default", " "}}, {})}, {"Titre", ""}},
        {"non-text info values", {.title = "T", .author = "A", .info_not_strings = true}, EMPTY},
        {"no info dictionary", {.without_info = true, .xmp = xmp_packet({{"x-default", "Xmp"}}, {"A"})}, {"Xmp", "A"}},
        {"compressed xmp", {.xmp = xmp_packet({}, {"Zed"}), .compress_xmp = true}, {"", "Zed"}},
        {"object streams", {.title = "T", .author = "A", .object_streams = true}, {"T", "A"}},
    };
    // Each case must yield a value, even when it is the empty pair.
    for (const auto& c : cases) EXPECT_EQ(read(c.spec), std::optional<BookPair>(c.expected)) << c.name;
}

TEST_F(Pdf, UnusableXmpPacketsAreIgnored) {
    std::string big = xmp_packet({{"x-default", "Xmp"}}, {"A"});
    // XML_LIMIT spaces before the packet's root push it past the limit whether stored plain or
    // compressed.
    big.insert(big.find("<x:xmpmeta"), XML_LIMIT, ' ');
    std::string doctype = "<!DOCTYPE x>" + xmp_packet({{"x-default", "Xmp"}}, {"A"});
    struct Case {
        const char* name;
        PdfSpec spec;
        BookPair expected;
    } cases[] = {
        {"over the limit", {.title = "Info", .xmp = big}, {"Info", ""}},
        {"over the limit once inflated", {.title = "Info", .xmp = big, .compress_xmp = true}, {"Info", ""}},
        {"doctype", {.author = "Info", .xmp = doctype}, {"", "Info"}},
        {"not xml", {.title = "Info", .xmp = "<x:xmpmeta"}, {"Info", ""}},
    };
    // In each case the information dictionary values survive and nothing is thrown; the XMP packet
    // adds nothing.
    for (const auto& c : cases) EXPECT_EQ(read(c.spec), std::optional<BookPair>(c.expected)) << c.name;
}

TEST_F(Pdf, EncryptedDocumentsGiveNothingWithoutFailure) {
    // An empty user password still yields the empty pair, like a real one: encryption alone
    // settles it.
    for (std::string password : {"secret", ""}) {
        EXPECT_EQ(read({.title = "T", .author = "A", .user_password = password}), std::optional<BookPair>(EMPTY))
            << password;
    }
}

TEST_F(Pdf, DamagedOrOversizedFilesFail) {
    write_pdf(book, {.title = "T", .author = "A"});
    std::string whole = ombrelis::testing::read_file(book);
    // Not a PDF, empty, half a file, and a file cut just before its cross-reference section.
    for (std::string bytes : {std::string("not a pdf"), std::string(), whole.substr(0, whole.size() / 2),
                              whole.substr(0, whole.find("xref"))}) {
        write_file(book, bytes);
        // Each fails with no named key; the byte count labels the case.
        EXPECT_EQ(metadata_failure([&] { pdf_metadata(book); }), "") << bytes.size();
    }
    // One byte over PDF_LIMIT is refused by size, with its own key.
    grow_to(book, PDF_LIMIT + 1);
    EXPECT_EQ(metadata_failure([&] { pdf_metadata(book); }), "pdf_trop_volumineux_pour_lextraction");
    // At the limit, the size check passes and parsing then fails without a key.
    grow_to(book, PDF_LIMIT);
    EXPECT_EQ(metadata_failure([&] { pdf_metadata(book); }), "");
    // A missing file raises OsError rather than a metadata failure.
    EXPECT_THROW(pdf_metadata(dir / "missing.pdf"), OsError);
}

TEST_F(Pdf, CrossReferenceStreamsAreLimitedInEntries) {
    // Object streams make the writer emit a cross-reference stream, whose /Size and /Index are
    // edited below.
    write_pdf(book, {.title = "T", .author = "A", .object_streams = true});
    const std::string sound = ombrelis::testing::read_file(book);
    // Replaces the last occurrence of `from` with `to`, writes the result and returns the failure
    // text, or "<no failure>" if reading succeeds.
    auto failure_text = [&](const std::string& from, const std::string& to) {
        std::string bytes = sound;
        auto at = bytes.rfind(from);
        EXPECT_NE(at, std::string::npos) << from;
        bytes.replace(at, from.size(), to);
        write_file(book, bytes);
        try {
            pdf_metadata(book);
        } catch (const MetadataError& failure) {
            return std::string(failure.what());
        }
        return std::string("<no failure>");
    };
    auto size_at = sound.rfind("/Size ");
    ASSERT_NE(size_at, std::string::npos);
    // Cuts "/Size N" up to the next space, slash or '>', so "/Size 9/Root" gives "/Size 9".
    std::string size = sound.substr(size_at, sound.find_first_of(" />", size_at + 6) - size_at);
    EXPECT_NE(failure_text(size, "/Size 250001").find("more than 250000 entries"), std::string::npos);
    // /Index sections of 3 and 249998 entries add up to 250001, over the limit while /Size keeps
    // its real value.
    EXPECT_NE(failure_text(size, "/Index [0 3 10 249998] " + size).find("more than 250000"), std::string::npos);
    // At the limit the check passes; the reader itself then finds the data too short.
    auto at_limit = failure_text(size, "/Size 250000");
    EXPECT_EQ(at_limit.find("more than 250000"), std::string::npos) << at_limit;
    EXPECT_NE(at_limit, "<no failure>");
    // Replacing the text with itself must read cleanly, so the failures above come from the edits
    // alone.
    EXPECT_EQ(failure_text(size, size), "<no failure>");
}

#else

TEST(Pdf, WithoutAReaderNothingIsRead) {
    TempDir dir;
    write_file(dir / "book.pdf", "%PDF-1.4 anything");
    // With no PDF reader built in, even a file with a PDF header gives no value and no failure.
    EXPECT_EQ(pdf_metadata(dir / "book.pdf"), std::nullopt);
}

#endif

class Decision : public ::testing::Test {
protected:
    TempDir dir;
    std::vector<Message> errors;

    // The default size 100 and time 7 match those of decide, so a stored row counts as unchanged
    // unless a test passes other values.
    static EntryRow stored(std::string title, std::string author, std::string title_source, std::string author_source,
                           std::int64_t size = 100, std::int64_t modified = 7) {
        EntryRow row;
        row.title = std::move(title);
        row.author = std::move(author);
        row.title_source = std::move(title_source);
        row.author_source = std::move(author_source);
        row.size = size;
        row.modified = modified;
        return row;
    }

    BookFields decide(const std::string& name, const EntryRow* old, const std::optional<BookPair>& companion,
                      std::int64_t size = 100, std::int64_t modified = 7) {
        // The extension is whatever follows the last dot, for example "azw3" in "b.azw3".
        auto extension = name.substr(name.rfind('.') + 1);
        // Errors pile up in `errors` across calls within one test; "sub/" + name is the path shown
        // in each error.
        return book_metadata(dir / name, extension, size, modified, old, companion, errors, "sub/" + name);
    }

    std::string error_field(std::size_t index, const char* field) {
        // at throws if no error has that index; the field is rendered in French.
        return render(*errors.at(index).field(field), "fr");
    }
};

TEST_F(Decision, StoredFieldsKeepOnlyTheValuesOfOneSource) {
    auto old = stored("T", "A", "epub-embedded", "opf");
    // Each field is kept only where its own source matches, so "epub-embedded" gives the title
    // alone and "opf" the author alone.
    EXPECT_EQ(stored_fields(&old, "epub-embedded"), (BookPair{"T", ""}));
    EXPECT_EQ(stored_fields(&old, "opf"), (BookPair{"", "A"}));
    // With no stored row, both fields are empty.
    EXPECT_EQ(stored_fields(nullptr, "opf"), EMPTY);
}

TEST_F(Decision, EmbeddedValuesWinFieldByFieldOverTheCompanion) {
    EpubSpec spec;
    spec.package.titles = {"Embedded"};
    // With no creators, the embedded author is empty and the companion fills it, with "opf" as
    // that field's source.
    spec.package.creators = {};
    write_epub(dir / "b.epub", spec);
    EXPECT_EQ(decide("b.epub", nullptr, BookPair{"Companion", "Opf Author"}),
              (BookFields{"Embedded", "Opf Author", "epub-embedded", "opf"}));
    // A .mobi is not read for embedded values, so both fields come from the companion.
    EXPECT_EQ(decide("b.mobi", nullptr, BookPair{"Companion", "Opf Author"}),
              (BookFields{"Companion", "Opf Author", "opf", "opf"}));
    // No companion values and nothing embedded give empty fields and empty sources.
    EXPECT_EQ(decide("b.azw3", nullptr, EMPTY), BookFields{});
    EXPECT_TRUE(errors.empty());
}

TEST_F(Decision, UnchangedFullyEmbeddedFilesAreNotOpenedAgain) {
    // The file does not even exist: had it been opened, an error would be recorded.
    auto old = stored("T", "A", "pdf-embedded", "pdf-embedded");
    // Both fields embedded and size and time unchanged: the stored row comes back as it was, and
    // the missing file is never noticed.
    EXPECT_EQ(decide("gone.pdf", &old, EMPTY), (BookFields{"T", "A", "pdf-embedded", "pdf-embedded"}));
    auto epub = stored("T", "A", "epub-embedded", "epub-embedded");
    EXPECT_EQ(decide("gone.epub", &epub, EMPTY), (BookFields{"T", "A", "epub-embedded", "epub-embedded"}));
    EXPECT_TRUE(errors.empty());

    // Changed, or only half embedded: read again; the operating system's failure keeps what was read.
    auto half = stored("T", "", "epub-embedded", "");
    // Here the author was not embedded, so the file is opened; the failure leaves the embedded
    // title "T" in place and records an error.
    EXPECT_EQ(decide("gone.epub", &half, EMPTY), (BookFields{"T", "", "epub-embedded", ""}));
    // A size of 101 against the stored 100 counts as a change, so the file is read again.
    EXPECT_EQ(decide("gone.epub", &epub, EMPTY, 101), (BookFields{"T", "A", "epub-embedded", "epub-embedded"}));
    // A changed modification time (8 against 7) has the same effect for a PDF.
    EXPECT_EQ(decide("gone.pdf", &old, EMPTY, 100, 8), (BookFields{"T", "A", "pdf-embedded", "pdf-embedded"}));
#ifdef OMBRELIS_HAVE_PDF
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(error_field(2, "format"), "PDF");
#else
    ASSERT_EQ(errors.size(), 2u);  // without a reader the PDF is not even opened
#endif
    // The first error comes from the half-embedded EPUB and carries its display path, its format
    // and the system's text naming the file.
    EXPECT_EQ(errors[0].key(), "metadata_error");
    EXPECT_EQ(error_field(0, "path"), "sub/gone.epub");
    EXPECT_EQ(error_field(0, "format"), "EPUB");
    EXPECT_NE(error_field(0, "error").find("gone.epub"), std::string::npos);
}

TEST_F(Decision, UnusableContentsDropEmbeddedValuesButKeepTheCompanion) {
    write_file(dir / "bad.epub", "not a zip");
    // The stored size 9 differs from the 100 passed in, so the file is read again.
    auto old = stored("T", "A", "epub-embedded", "epub-embedded", 9);
    // The failed read drops the stored T and A; the companion's title stays with source "opf", and
    // the author is left empty with no source.
    EXPECT_EQ(decide("bad.epub", &old, BookPair{"C", ""}), (BookFields{"C", "", "opf", ""}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(error_field(0, "format"), "EPUB");

    // Nothing embedded is stored after a failure, so it is read (and fails) again next time.
    auto after = stored("C", "", "opf", "");
    // Once no embedded source is stored, the next walk reads the file again and records a second
    // error.
    EXPECT_EQ(decide("bad.epub", &after, BookPair{"C", ""}), (BookFields{"C", "", "opf", ""}));
    EXPECT_EQ(errors.size(), 2u);

    // A PDF that cannot be parsed is not reported.
    write_file(dir / "bad.pdf", "not a pdf");
    auto pdf = stored("T", "A", "pdf-embedded", "pdf-embedded", 9);
    auto result = decide("bad.pdf", &pdf, EMPTY);
#ifdef OMBRELIS_HAVE_PDF
    // An unreadable PDF loses its stored embedded values, like the EPUB above, but adds no error.
    EXPECT_EQ(result, BookFields{});
#else
    // Without a reader, what was read earlier stays.
    EXPECT_EQ(result, (BookFields{"T", "A", "pdf-embedded", "pdf-embedded"}));
#endif
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(Decision, AnUnreadableCompanionKeepsTheValuesTakenFromItEarlier) {
    auto old = stored("Old title", "Old author", "opf", "opf");
    // A companion that could not be read (nullopt) keeps the values once taken from it.
    EXPECT_EQ(decide("b.mobi", &old, std::nullopt), (BookFields{"Old title", "Old author", "opf", "opf"}));
    // A companion that was read but holds nothing clears them.
    EXPECT_EQ(decide("b.mobi", &old, EMPTY), BookFields{});
    auto mixed = stored("Embedded", "Old author", "epub-embedded", "opf");
    // The embedded title is dropped because a .azw is not read for embedded values, while the
    // author taken from the companion stays.
    EXPECT_EQ(decide("b.azw", &mixed, std::nullopt), (BookFields{"", "Old author", "", "opf"}));
}
