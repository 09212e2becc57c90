// Hostile books: every kind of attack on the readers is read as a damaged file (or, where the bound
// leaves its values readable, read), and the good book beside it is read as usual.
#include <gtest/gtest.h>

#include "core/book_metadata/book_metadata.hpp"
#include "core/book_metadata/reading_budget.hpp"
#include "core/failures.hpp"
#include "core/inventory.hpp"
#include "core/windows/volumes.hpp"
#include "support/epub_builder.hpp"
#include "support/fake_volumes.hpp"
#include "support/hostile_books.hpp"
#include "support/temp_dir.hpp"

using namespace ombrelis;
using namespace ombrelis::testing;
namespace fs = std::filesystem;

namespace {

// A count of 0 gives an empty string.
std::string repeat(const std::string& text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

// Throws rather than returning nothing, so a missing entry fails the test with its key.
const Entry& entry_named(const Scan& scan, const std::string& key) {
    for (const auto& [k, entry] : scan.entries)
        if (k == key) return entry;
    throw std::runtime_error("no entry " + key);
}

// Error lines that name `name`.
std::vector<std::string> lines_naming(const Scan& scan, const std::string& name) {
    std::vector<std::string> out;
    // Any rendered error whose text contains `name` anywhere counts.
    for (const auto& error : scan.errors)
        if (error.str().find(name) != std::string::npos) out.push_back(error.str());
    return out;
}

}  // namespace

TEST(HostileBooks, EachIsBoundedAndTheGoodBookBesideItIsRead) {
    // Loaded first, so that error lines are rendered with their message text.
    load_project_messages();
    for (const auto& book : hostile_books()) {
        SCOPED_TRACE(book.name);
        TempDir dir;
        // Each hostile book gets its own volume mounted as drive E, next to a good EPUB in the
        // same folder.
        FakeVolumes fake{dir.path()};
        std::string volume = fake.add_volume();
        fs::path top = fake.contents(volume) / "Source";
        fake.mount(fake.drive("E"), volume);
        write_epub(top / "good.epub", {.package = {.titles = {"Good"}, .creators = {"Writer"}}});
        book.write(top / book.file_name);

        Scan scan = inventory(fake, locate(fake, fake.drive("E") / "Source"), {});
        EXPECT_EQ(entry_named(scan, "good.epub").title, "Good");
        EXPECT_EQ(entry_named(scan, "good.epub").author, "Writer");
        bool pdf = book.file_name.ends_with(".pdf");
        if (book.file_name != "metadata.opf") {
            const Entry& hostile = entry_named(scan, book.file_name);
            // A readable book has a title; any other has an empty one.
            EXPECT_EQ(hostile.title.empty(), !book.readable) << hostile.title;
        }
        auto lines = lines_naming(scan, book.file_name);
        // PDFs add no error lines, as elsewhere; every other unreadable book adds exactly one,
        // naming the file and containing its expected error text.
        if (book.readable || pdf) {
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else {
            ASSERT_EQ(lines.size(), 1u) << scan.errors.size();
            EXPECT_NE(lines[0].find(book.error), std::string::npos) << lines[0];
        }
        // The good book beside it must never be blamed.
        EXPECT_EQ(lines_naming(scan, "good.epub").size(), 0u);
    }
}

TEST(HostileBooks, ManyTitlesKeepTheFirstOnesWithinTheTextLimit) {
    TempDir dir;
    write_epub(dir / "flat.epub", {.package_text = package_with_titles(81000, false)});
    auto pair = epub_metadata(dir / "flat.epub");
    // The first titles are kept in order, joined by " / ", and the rest are cut at TEXT_LIMIT.
    EXPECT_TRUE(pair.title.starts_with("t0 / t1 / t2 / t3")) << pair.title.substr(0, 40);
    EXPECT_LE(pair.title.size(), TEXT_LIMIT);
    EXPECT_EQ(pair.author, "A");
    // Repeats are dropped however many there are.
    std::string repeats = "<package xmlns='http://www.idpf.org/2007/opf'><metadata "
                          "xmlns:dc='http://purl.org/dc/elements/1.1/'>" +
                          repeat("<dc:creator>Same</dc:creator><dc:creator> </dc:creator>", 20000) +
                          "<dc:creator>Other</dc:creator></metadata></package>";
    // 20000 "Same"/blank pairs collapse to one "Same": blanks and repeats are dropped, and "Other"
    // follows.
    EXPECT_EQ(opf_fields(parse_xml(repeats)).author, "Same / Other");
}

TEST(HostileBooks, XmlDepthAndKeptTextAreBounded) {
    auto nested = [](std::size_t depth, const std::string& inside) {
        return repeat("<a>", depth) + inside + repeat("</a>", depth);
    };
    // Exactly XML_DEPTH_LIMIT levels are read, with the text trimmed from " x " to "x".
    EXPECT_EQ(parse_xml(nested(XML_DEPTH_LIMIT, " x ")).root().text(), "x");
    try {
        parse_xml(nested(XML_DEPTH_LIMIT + 1, "x"));
        ADD_FAILURE() << "one level too deep was read";
    } catch (const MetadataError& failure) {
        EXPECT_NE(std::string(failure.what()).find("nested deeper than"), std::string::npos) << failure.what();
    }
    // Every level keeps its own cleaned copy of what is inside it, cut at the text limit.
    std::string block = nested(XML_DEPTH_LIMIT - 1, std::string(TEXT_LIMIT, 'x'));
    auto document = parse_xml("<r>" + block + "</r>");
    EXPECT_EQ(document.root().text().size(), TEXT_LIMIT);
    EXPECT_EQ(document.root().descendants().back().text(), std::string(TEXT_LIMIT, 'x'));
    // Copies that add up past the bound of the whole document make it unusable.
    std::size_t blocks = XML_TEXT_LIMIT / (XML_DEPTH_LIMIT * TEXT_LIMIT) + 1;
    EXPECT_THROW(parse_xml("<r>" + repeat(block, blocks) + "</r>"), MetadataError);
}

TEST(HostileBooks, RunningOutOfMemoryStaysWithTheOneFile) {
    load_project_messages();
    TempDir dir;
    write_epub(dir / "large.epub", {.package_text = package_with_titles(81000, false)});
    write_epub(dir / "small.epub", {.package = {.titles = {"Small"}, .creators = {"S"}}});
    std::vector<Message> errors;
    BookFields large, small;
    {
        // The reading of the large package needs more than this allows.
        ReadingBudget tight(std::size_t{1} << 20);
        // The scope ends before the small book is read, so only the large reading runs under the 1
        // MiB budget.
        large = book_metadata(dir / "large.epub", "epub", 1, 1, nullptr, BookPair{"Companion", ""}, errors, "large.epub");
    }
    small = book_metadata(dir / "small.epub", "epub", 1, 1, nullptr, EMPTY, errors, "small.epub");
    // The memory failure keeps the companion's title, like any other unusable file, and records
    // one error naming the file and memory.
    EXPECT_EQ(large, (BookFields{"Companion", "", "opf", ""}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].str().find("large.epub"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].str().find("memory"), std::string::npos) << errors[0];
    EXPECT_EQ(small.title, "Small");

    // A companion fails alone too, as an unusable document.
    write_file(dir / "metadata.opf", package_with_titles(81000, false));
    // This budget lasts to the end of the test, so the companion is parsed under it and fails with
    // MetadataError.
    ReadingBudget tight(std::size_t{1} << 20);
    EXPECT_THROW(companion_metadata(dir / "metadata.opf", {"t0.epub"}), MetadataError);
}
