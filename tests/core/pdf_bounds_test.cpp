// The PDF reader's stream decoders: ordinary compressed streams read as before, and no stream a
// file needs to be opened inflates past its limits.
#include <gtest/gtest.h>

#include "core/book_metadata/book_metadata.hpp"

#ifdef OMBRELIS_HAVE_PDF

#include "core/book_metadata/pdf_inflate.hpp"
#include "core/failures.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

using namespace ombrelis;
using ombrelis::testing::ObjectStreamPdf;
using ombrelis::testing::TempDir;
using ombrelis::testing::write_object_stream_pdf;

namespace {

// 1 << 20 is 1048576, computed as an int and widened. Limits and paddings below are multiples of
// it, for example 3 * MIB / 2 for 1.5 MiB.
constexpr std::uint64_t MIB = 1 << 20;

// "title|author", or the failure's text.
std::string outcome(const std::filesystem::path& book, const pdf_inflate::Limits& limits) {
    // A MetadataError becomes "failure: " plus its text, so each case compares one string. An
    // unreadable information dictionary shows as "|", with both title and author empty.
    try {
        auto pair = pdf_inflate::pdf_metadata(book, limits);
        return pair->title + "|" + pair->author;
    } catch (const MetadataError& failure) {
        return std::string("failure: ") + failure.what();
    }
}

}  // namespace

TEST(PdfBounds, CompressedStreamsReadAsBefore) {
    TempDir dir;
    struct Case {
        const char* name;
        ObjectStreamPdf spec;
    } cases[] = {
        {"flate", {}},
        // Long enough for every code width and a cleared table.
        {"lzw", {.filter = "/LZWDecode", .padding = 9 * MIB}},
        {"run length", {.filter = "/RunLengthDecode", .padding = 1000}},
        {"base 85", {.filter = "/ASCII85Decode", .padding = 1001}},
        {"png predictor", {.xref_predictor = 12}},
        {"tiff predictor", {.xref_predictor = 2}},
    };
    // Each case is a copy, so setting title and author does not touch the table. Every case
    // rewrites the same book.pdf and reads it with default Limits.
    for (auto c : cases) {
        c.spec.title = "Le Titre";
        c.spec.author = "L'Auteur";
        write_object_stream_pdf(dir / "book.pdf", c.spec);
        EXPECT_EQ(outcome(dir / "book.pdf", {}), "Le Titre|L'Auteur") << c.name;
    }
}

TEST(PdfBounds, NoStreamInflatesPastItsLimits) {
    TempDir dir;
    // Each stream may inflate to 1 MiB, and all streams together to 1.5 MiB. Under these limits,
    // two streams of 3/4 MiB each pass the per-stream limit but together go past the total, so the
    // dictionary is unreadable ("|"). A cross-reference stream past a limit makes the file fail to
    // open.
    const pdf_inflate::Limits limits{.stream = MIB, .total = 3 * MIB / 2};
    // 1048576 in this text is limits.stream, the 1 MiB set above.
    const std::string too_large = "failure: a compressed stream inflates to more than 1048576 bytes";
    struct Case {
        const char* name;
        ObjectStreamPdf spec;
        std::string expected;
    } cases[] = {
        {"under the limits", {.padding = MIB - 1000, .xref_padding = MIB / 4}, "T|A"},
        // The information dictionary cannot be read: nothing, as for any unreadable dictionary.
        {"object stream, flate", {.padding = 4 * MIB}, "|"},
        {"object stream, lzw", {.filter = "/LZWDecode", .padding = 4 * MIB}, "|"},
        {"object stream, run length", {.filter = "/RunLengthDecode", .padding = 4 * MIB}, "|"},
        {"object stream, base 85", {.filter = "/ASCII85Decode", .padding = 4 * MIB}, "|"},
        // The file cannot be opened: a failure.
        {"cross-reference stream", {.xref_padding = 4 * MIB}, too_large},
        {"cross-reference stream with a predictor", {.xref_padding = 4 * MIB, .xref_predictor = 12}, too_large},
        {"all streams together", {.padding = 3 * MIB / 4, .xref_padding = 3 * MIB / 4}, "|"},
    };
    for (auto c : cases) {
        c.spec.title = "T";
        c.spec.author = "A";
        write_object_stream_pdf(dir / "book.pdf", c.spec);
        EXPECT_EQ(outcome(dir / "book.pdf", limits), c.expected) << c.name;
    }
}

TEST(PdfBounds, ADeflateBombIsADamagedBook) {
    TempDir dir;
    auto book = dir / "bomb.pdf";
    // The padding inflates 1 MiB past PDF_STREAM_INFLATE_LIMIT, yet the check on the next line
    // shows the file itself stays under 1 MiB.
    write_object_stream_pdf(book, {.title = "T", .author = "A", .padding = PDF_STREAM_INFLATE_LIMIT + MIB});
    auto size = static_cast<std::int64_t>(std::filesystem::file_size(book));
    EXPECT_LT(size, static_cast<std::int64_t>(MIB));
    std::vector<Message> errors;
    auto fields = book_metadata(book, "pdf", size, 1, nullptr, BookPair{"Companion", ""}, errors, "bomb.pdf");
    // The unreadable PDF yields the companion pair's fields tagged "opf", and it adds nothing to
    // errors.
    EXPECT_EQ(fields, (BookFields{"Companion", "", "opf", ""}));
    EXPECT_TRUE(errors.empty());
}

#endif
