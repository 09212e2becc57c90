// The inventory walk over scripted volumes whose contents are real temporary folders.
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>

#include "core/inventory.hpp"
#include "core/windows/volumes.hpp"
#include "support/links.hpp"
#include "support/epub_builder.hpp"
#include "support/fake_volumes.hpp"
#include "support/temp_dir.hpp"

using ombrelis::testing::make_link;

using namespace ombrelis;
using ombrelis::testing::FakeVolumes;
using ombrelis::testing::TempDir;
using ombrelis::testing::write_file;
namespace fs = std::filesystem;

namespace {

// A test disk: a temporary folder backs one fake volume, with a Source folder in its contents, and
// the constructor mounts it as drive E. The members initialize in declaration order, and each one
// uses the one before, so reordering them would read members that are not yet built.
struct Disk {
    TempDir dir;
    FakeVolumes fake{dir.path()};
    std::string volume = fake.add_volume();
    fs::path top = fake.contents(volume) / "Source";
    Disk() {
        fs::create_directories(top);
        fake.mount(fake.drive("E"), volume);
    }
    // The path is located anew on each call, so mounts made after construction are seen by later
    // walks.
    Location source() { return locate(fake, fake.drive("E") / "Source"); }
    // With no vector given, progress stays empty. Otherwise each reported count is appended in
    // order.
    Scan walk(std::vector<std::int64_t>* reports = nullptr) {
        FileProgress progress;
        if (reports) progress = [reports](std::int64_t n) { reports->push_back(n); };
        return inventory(fake, source(), {}, progress);
    }
};

// Flattens each entry to key:kind:extension in the order scan.entries yields them. The ordering
// test compares positions in this list, so it depends on that iteration order.
std::vector<std::string> keys(const Scan& scan) {
    std::vector<std::string> out;
    for (const auto& [key, entry] : scan.entries) out.push_back(key + ":" + entry.kind + ":" + entry.extension);
    return out;
}

}  // namespace

TEST(Inventory, FileExtensions) {
    struct Case {
        const char* name;
        const char* extension;
    } cases[] = {{"x.EPUB", "epub"},     {".profile", ""},   {"archive.tar.gz", "gz"}, {"trailing.", ""},
                 {"noext", ""},          {"Ünï.PDF", "pdf"}, {"a.STRASSE", "strasse"}, {"b.ÉPUB", "épub"},
                 {"..", ""}};
    // The extension comes after the last dot and is lowercased, non-ASCII letters included
    // ("b.ÉPUB" gives "épub"). A name whose only dot leads or trails, or that has no dot, gets an
    // empty extension.
    for (const auto& c : cases) EXPECT_EQ(file_extension(c.name), c.extension) << c.name;
}

TEST(Inventory, BlockedPaths) {
    Scan scan;
    scan.blocked = {"A\\B"};
    // A blocked key blocks itself and everything below it at a backslash boundary, but not a
    // sibling sharing a prefix, such as "A\\Bc".
    EXPECT_TRUE(scan.is_blocked("A\\B"));
    EXPECT_TRUE(scan.is_blocked("A\\B\\c\\d.txt"));
    EXPECT_FALSE(scan.is_blocked("A\\Bc"));
    EXPECT_FALSE(scan.is_blocked("A"));
    EXPECT_FALSE(scan.is_blocked(""));
    // The empty key is the source itself, so once inserted it blocks every path.
    scan.blocked.insert("");
    EXPECT_TRUE(scan.is_blocked("anything\\at\\all"));

    Scan failed;
    // fail adds a line made of the path, a separator and the message, showing the empty path as
    // ".", and also blocks that path.
    failed.fail("", std::string("boom"));
    failed.fail("A\\x", OsError("denied"));
    ASSERT_EQ(failed.errors.size(), 2u);
    EXPECT_EQ(failed.errors[0], ". \u2014 boom");
    EXPECT_EQ(failed.errors[1], "A\\x \u2014 denied");
    EXPECT_EQ(failed.blocked, (std::set<std::string>{"", "A\\x"}));
}

TEST(Inventory, EmptySourceReportsZeroOnce) {
    Disk d;
    std::vector<std::int64_t> reports;
    Scan scan = d.walk(&reports);
    EXPECT_TRUE(scan.entries.empty());
    EXPECT_TRUE(scan.errors.empty());
    EXPECT_TRUE(scan.blocked.empty());
    // Even an empty walk reports progress once, with zero.
    EXPECT_EQ(reports, std::vector<std::int64_t>{0});
}

TEST(Inventory, RecordsFoldersBeforeTheirContentsWithBackslashKeys) {
    Disk d;
    fs::create_directories(d.top / "A" / "B");
    write_file(d.top / "A" / "x.EPUB", "not really a book");
    write_file(d.top / "A" / "B" / "deep.txt", "12345");
    write_file(d.top / "top.mp3", "");
    std::vector<std::int64_t> reports;
    Scan scan = d.walk(&reports);
    auto got = keys(scan);
    std::vector<std::string> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"A:dir:", "A\\B:dir:", "A\\B\\deep.txt:file:txt",
                                                "A\\x.EPUB:file:epub", "top.mp3:file:mp3"}));
    // The lambda returns an entry's index in walk order, or got.size() for an absent key.
    auto at = [&](const std::string& k) { return std::find(got.begin(), got.end(), k) - got.begin(); };
    EXPECT_LT(at("A:dir:"), at("A\\x.EPUB:file:epub"));
    EXPECT_LT(at("A\\B:dir:"), at("A\\x.EPUB:file:epub"));  // a folder's subfolders, then its files
    EXPECT_LT(at("A\\x.EPUB:file:epub"), at("A\\B\\deep.txt:file:txt"));
    for (const auto& [key, entry] : scan.entries) {
        if (key == "A\\B\\deep.txt") {
            EXPECT_EQ(entry.size, 5);
            EXPECT_GT(entry.modified, 0);
            EXPECT_EQ(entry.name, "deep.txt");
        }
        if (entry.kind == "dir") {
            EXPECT_EQ(entry.size + entry.modified, 0);
        }
    }
    // Only the three files are counted, not folders, so reports run from 1 to 3 without
    // decreasing.
    EXPECT_EQ(reports.front(), 1);
    EXPECT_EQ(reports.back(), 3);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
}

TEST(Inventory, LinksAreBlockedSilentlyAndUnreadablePlacesWithAnErrorLine) {
    Disk d;
    fs::create_directories(d.top / "Lisible");
    write_file(d.top / "Lisible" / "a.txt", "a");
    fs::create_directories(d.top / "Ferme" / "Dedans");
    write_file(d.top / "Ferme" / "b.txt", "b");
    write_file(d.top / "Cassé.txt", "c");
    OMBRELIS_SKIP_WITHOUT_LINKS();
    // The folder link and the file link must both end up blocked with no error line, and nothing
    // beneath them is recorded.
    make_link(d.top / "Lisible", d.top / "Lien");
    make_link(d.top / "Lisible" / "a.txt", d.top / "lien.txt");
    // A folder whose listing is refused still appears as a dir entry, but it is blocked and gets
    // one error line, so b.txt and Dedans are absent.
    d.fake.refuse_listing(d.top / "Ferme", EACCES);
    Scan scan = d.walk();
    std::vector<std::string> got = keys(scan);
    std::sort(got.begin(), got.end());
    std::set<std::string> set(got.begin(), got.end());
    EXPECT_EQ(set, (std::set<std::string>{"Cassé.txt:file:txt", "Ferme:dir:", "Lisible:dir:", "Lisible\\a.txt:file:txt"}));
    EXPECT_EQ(scan.blocked, (std::set<std::string>{"Ferme", "Lien", "lien.txt"}));
    ASSERT_EQ(scan.errors.size(), 1u);
    EXPECT_EQ(scan.errors[0].str().rfind("Ferme \u2014 ", 0), 0u) << scan.errors[0];
    EXPECT_TRUE(scan.is_blocked("Ferme\\b.txt"));
}

TEST(Inventory, AnUnreadableSourceBlocksEverything) {
    Disk d;
    write_file(d.top / "a.txt", "a");
    // The source is located before the fault is set, so locating succeeds and only the walk hits
    // EIO on the top folder itself.
    Location source = d.source();
    d.fake.answer(d.top, EIO);
    Scan scan = inventory(d.fake, source, {});
    EXPECT_TRUE(scan.entries.empty());
    EXPECT_EQ(scan.blocked, std::set<std::string>{""});
    ASSERT_EQ(scan.errors.size(), 1u);
    EXPECT_EQ(scan.errors[0].str().rfind(". \u2014 ", 0), 0u);
}

TEST(Inventory, CompanionFiles) {
    ombrelis::testing::PackageSpec spec;
    spec.titles = {"Fondation"};
    // Builds one package document titled Fondation, shared by every companion below.
    std::string companion = ombrelis::testing::package_xml(spec);
    Disk d;
    // Two companions differing only in case: neither is read.
    write_file(d.top / "Deux" / "Fondation.mobi", "m");
    write_file(d.top / "Deux" / "metadata.opf", companion);
    write_file(d.top / "Deux" / "METADATA.OPF", companion);
    // A companion without any book beside it is never read, so its damage says nothing.
    write_file(d.top / "Seul" / "metadata.opf", "<<< not xml");
    write_file(d.top / "Seul" / "notes.txt", "n");
    // One companion with one book: the book takes its values.
    write_file(d.top / "Un" / "Fondation.azw3", "a");
    write_file(d.top / "Un" / "Metadata.opf", companion);
    Scan scan = d.walk();
    // No error is expected even from Seul's broken file, because it is never parsed.
    EXPECT_TRUE(scan.errors.empty()) << (scan.errors.empty() ? "" : scan.errors[0].str());
    std::map<std::string, std::string> titles;
    for (const auto& [key, entry] : scan.entries) titles[key] = entry.title + "|" + entry.title_source;
    // A file system that ignores case (Windows) keeps one of the two: a single companion, read.
    const bool two_companions = std::distance(fs::directory_iterator(d.top / "Deux"), fs::directory_iterator()) == 3;
    // "|" means the book got an empty title and an empty title source.
    EXPECT_EQ(titles.at("Deux\\Fondation.mobi"), two_companions ? "|" : "Fondation|opf");
    EXPECT_EQ(titles.at("Un\\Fondation.azw3"), "Fondation|opf");
    EXPECT_EQ(titles.at("Seul\\notes.txt"), "|");
}

TEST(Inventory, AVolumeMountedInsideTheSourceIsNotWalked) {
    Disk d;
    std::string other = d.fake.add_volume();
    write_file(d.fake.contents(other) / "x.txt", "x");
    write_file(d.top / "Disque" / "dessous.txt", "hidden by the mount");
    write_file(d.top / "a.txt", "a");
    // The second volume is mounted over Disque. The walk neither enters it nor lists dessous.txt,
    // records Disque only as blocked, and adds no error.
    d.fake.mount(d.fake.drive("E") / "Source" / "Disque", other);
    Scan scan = d.walk();
    EXPECT_EQ(keys(scan), std::vector<std::string>{"a.txt:file:txt"});
    EXPECT_EQ(scan.blocked, std::set<std::string>{"Disque"});
    EXPECT_TRUE(scan.errors.empty());
}
