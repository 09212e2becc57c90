// Cover pictures: bounds, sniffing, orientation and fitting of one image; EPUB covers and the
// references they use; finding a file's cover beside it over scripted volumes; and all of it on
// worker threads of a program that has no application object.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "core/covers/covers.hpp"
#include "core/windows/volumes.hpp"
#include "support/links.hpp"
#include "support/epub_builder.hpp"
#include "support/fake_volumes.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"

using ombrelis::testing::make_link;

using namespace ombrelis;
using ombrelis::testing::decode;
using ombrelis::testing::image_bytes;
using ombrelis::testing::TempDir;
using ombrelis::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Colours are written as 0xRRGGBB.
constexpr unsigned RED = 0xff0000, BLUE = 0x0000ff, GREEN = 0x00ff00, WHITE = 0xffffff;

// Allows each of the three channels to differ by up to 40, so lossy JPEG and resampling still
// match a colour.
bool near(unsigned a, unsigned b) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 40) return false;
    return true;
}

// A uniform picture of one colour.
std::string solid(int width, int height, const char* format, unsigned colour) {
    return image_bytes(width, height, format, colour, colour);
}

}  // namespace

// From the cases, THUMBNAIL_SIZE is 215 × 245 and the smaller of the two ratios wins: 1600 × 2400
// scales by 245/2400, so 1600 × 0.102 = 163.3 gives 163.
TEST(Thumbnail, FittedSizes) {
    struct Case {
        Box image, box, expected;
    };
    for (const Case& c : std::vector<Case>{
             {{100, 50}, THUMBNAIL_SIZE, {100, 50}},    // fits: never enlarged
             {{430, 245}, THUMBNAIL_SIZE, {215, 123}},  // 122.5 rounds to the closer proportion
             {{1600, 2400}, THUMBNAIL_SIZE, {163, 245}},
             {{4000, 3000}, THUMBNAIL_SIZE, {215, 161}},
             {{100, 500}, THUMBNAIL_SIZE, {49, 245}},
             {{10000, 1}, {100, 100}, {100, 1}},        // never below one pixel
             {{215, 246}, THUMBNAIL_SIZE, {214, 245}},
         }) {
        EXPECT_EQ(fitted_size(c.image, c.box), c.expected) << c.image.width << "x" << c.image.height;
    }
}

TEST(Thumbnail, DecodesFitsAndEncodesRgbaPng) {
    for (const char* format : {"jpeg", "png"}) {
        auto made = [&](const std::string& data, Box box = THUMBNAIL_SIZE) {
            // For both formats the result is PNG data, decoded here to check size, alpha and
            // colours.
            auto png = thumbnail(data, box);
            EXPECT_TRUE(png) << format;
            return decode(png.value_or(""));
        };
        auto small = made(image_bytes(100, 50, format));
        EXPECT_EQ(small.width, 100);
        EXPECT_EQ(small.height, 50);
        EXPECT_TRUE(small.has_alpha) << format;
        EXPECT_TRUE(near(small.pixel(10, 25), RED));
        EXPECT_TRUE(near(small.pixel(90, 25), BLUE));

        auto wide = made(image_bytes(430, 245, format));
        EXPECT_EQ(wide.width, 215);
        EXPECT_EQ(wide.height, 123);
        EXPECT_TRUE(near(wide.pixel(20, 60), RED)) << format;
        EXPECT_TRUE(near(wide.pixel(195, 60), BLUE)) << format;

        // A large JPEG is decoded at a reduced scale in the DCT, then resampled to the exact box.
        auto big = made(image_bytes(1601, 2403, format, GREEN, WHITE));
        EXPECT_EQ(big.width, 163);
        EXPECT_EQ(big.height, 245);
        EXPECT_TRUE(near(big.pixel(20, 100), GREEN)) << format;
        EXPECT_TRUE(near(big.pixel(150, 100), WHITE)) << format;
    }
    // A 400 × 400 square in a 40 × 30 box is bounded by the height, giving 30 × 30.
    auto boxed = decode(*thumbnail(image_bytes(400, 400, "png"), Box{40, 30}));
    EXPECT_EQ(boxed.width, 30);
    EXPECT_EQ(boxed.height, 30);
}

TEST(Thumbnail, ExifOrientationTurnsThePictureUpright) {
    // Left half red, right half blue; orientation 6 means "turn 90° clockwise to display", so red
    // ends on top. Orientation 3 turns it half round, so red ends on the right.
    std::string jpeg = image_bytes(80, 40, "jpeg");
    // Orientation 6 swaps the sides, so 80 × 40 becomes 40 × 80 with red on top.
    auto turned = decode(*thumbnail(ombrelis::testing::with_exif_orientation(jpeg, 6), THUMBNAIL_SIZE));
    EXPECT_EQ(turned.width, 40);
    EXPECT_EQ(turned.height, 80);
    EXPECT_TRUE(near(turned.pixel(20, 10), RED));
    EXPECT_TRUE(near(turned.pixel(20, 70), BLUE));

    // Orientation 3 keeps the size, so only the colours move.
    auto half = decode(*thumbnail(ombrelis::testing::with_exif_orientation(jpeg, 3), THUMBNAIL_SIZE));
    EXPECT_EQ(half.width, 80);
    EXPECT_TRUE(near(half.pixel(70, 20), RED));

    // A rotated picture is fitted after turning it: 2400 wide, 1600 high, shown upright.
    std::string big = ombrelis::testing::with_exif_orientation(image_bytes(2400, 1600, "jpeg"), 8);
    auto fitted = decode(*thumbnail(big, THUMBNAIL_SIZE));
    // Orientation 8 also swaps the sides: 1600 × 2400 upright fits to 163 × 245, as in
    // FittedSizes.
    EXPECT_EQ(fitted.width, 163);
    EXPECT_EQ(fitted.height, 245);
}

TEST(Thumbnail, RefusedData) {
    std::string jpeg = image_bytes(64, 64, "jpeg");
    std::string png = image_bytes(64, 64, "png");
    // A valid PNG padded with zeros to one byte past IMAGE_BYTES, so its size alone is what
    // refuses it.
    std::string oversized = png + std::string(IMAGE_BYTES + 1 - png.size(), '\0');
    struct Case {
        const char* what;
        std::string data;
    };
    for (const Case& c : std::vector<Case>{
             {"empty", ""},
             {"text", "this is not a picture at all"},
             {"gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"},
             {"truncated jpeg", jpeg.substr(0, jpeg.size() * 2 / 3)},
             {"truncated png", png.substr(0, png.size() - 20)},
             {"jpeg cut in its header", jpeg.substr(0, 30)},
             {"corrupt png", png.substr(0, 40) + std::string(200, '\x55') + png.substr(png.size() - 12)},
             {"more than IMAGE_BYTES", oversized},
             {"png wider than 8192", solid(8193, 1, "png", RED)},
             {"jpeg of more than 16 megapixels", solid(4100, 4000, "jpeg", RED)},
         }) {
        // Refusal is an empty result, not an exception.
        EXPECT_FALSE(thumbnail(c.data, THUMBNAIL_SIZE)) << c.what;
    }
    // At the limits exactly: accepted.
    EXPECT_TRUE(thumbnail(solid(8192, 1, "png", RED), THUMBNAIL_SIZE));
    // 4000 × 4000 is 16,000,000 pixels and is accepted, while 4100 × 4000 (16,400,000) above is
    // refused.
    EXPECT_TRUE(thumbnail(solid(4000, 4000, "jpeg", RED), THUMBNAIL_SIZE));
}

// Each scan costs the decoder a pass over the whole picture and a repeated scan only a few bytes:
// more scans than encoders write are refused before decoding.
TEST(Thumbnail, JpegOfMoreScansThanEncodersWriteIsRefused) {
    using ombrelis::testing::with_repeated_last_scan;
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor::fromRgb(QRgb(GREEN)));
    std::string progressive = ombrelis::testing::encoded(picture, "jpeg", 90, true);
    ASSERT_TRUE(thumbnail(progressive, THUMBNAIL_SIZE));
    // The last scan repeated 20 times is still accepted; 100 or 10000 repeats are refused.
    EXPECT_TRUE(thumbnail(with_repeated_last_scan(progressive, 20), THUMBNAIL_SIZE));
    EXPECT_FALSE(thumbnail(with_repeated_last_scan(progressive, 100), THUMBNAIL_SIZE));
    EXPECT_FALSE(thumbnail(with_repeated_last_scan(progressive, 10000), THUMBNAIL_SIZE));
}

// The decoder stops taking rows at what the header's size needs but inflates whatever follows;
// data beyond that size is refused, whatever the picture's format, interlacing or chunking.
TEST(Thumbnail, PngWhoseDataInflatesPastItsSizeIsRefused) {
    using ombrelis::testing::png_data_size;
    using ombrelis::testing::png_file;
    struct Shape {
        int width, height, depth, colour;
        bool interlaced;
    };
    for (const Shape& s : {Shape{13, 7, 8, 0, false}, Shape{13, 7, 16, 6, true}, Shape{9, 5, 1, 3, true},
                           Shape{3, 2, 8, 4, true}, Shape{1, 1, 2, 0, true}, Shape{31, 17, 8, 2, false},
                           Shape{31, 17, 4, 3, false}}) {
        std::string what = std::to_string(s.width) + "x" + std::to_string(s.height) + " depth " +
                           std::to_string(s.depth) + " colour " + std::to_string(s.colour) +
                           (s.interlaced ? " interlaced" : "");
        // Exact size of the raw image data for this shape; png_file builds a PNG of the shape from
        // raw, in chunks of the given size.
        std::string exact(png_data_size(s.width, s.height, s.depth, s.colour, s.interlaced), '\0');
        auto made = [&](const std::string& raw, std::size_t chunk) {
            return thumbnail(png_file(s.width, s.height, s.depth, s.colour, s.interlaced, raw, chunk), THUMBNAIL_SIZE);
        };
        EXPECT_TRUE(made(exact, 1 << 16)) << what;
        EXPECT_TRUE(made(exact, 3)) << what << " in chunks of 3 bytes";
        // One byte past the exact size is enough to refuse, whether the data sits in one chunk or
        // in many.
        EXPECT_FALSE(made(exact + '\0', 1 << 16)) << what << " and one byte more";
        EXPECT_FALSE(made(exact + std::string(1 << 20, '\0'), 5)) << what << " and a megabyte more";
    }
    // A bomb: 64 × 64 pixels whose data inflates to 256 MiB.
    EXPECT_FALSE(thumbnail(ombrelis::testing::png_bomb(64, 64, 256u << 20), THUMBNAIL_SIZE));
    // The same builder with an inflated size that is accepted, so the refusal above comes from the
    // size alone.
    EXPECT_TRUE(thumbnail(ombrelis::testing::png_bomb(64, 64, 64 * 65), THUMBNAIL_SIZE));
}

TEST(Thumbnail, ReadsAStreamUpToTheLimit) {
    std::istringstream good(image_bytes(30, 20, "png"));
    EXPECT_EQ(decode(*thumbnail(good, THUMBNAIL_SIZE)).width, 30);
    std::string png = image_bytes(30, 20, "png");
    std::istringstream big(png + std::string(IMAGE_BYTES, 'x'));
    // The picture is whole, but the stream runs past IMAGE_BYTES, so it is refused.
    EXPECT_FALSE(thumbnail(big, THUMBNAIL_SIZE));
}

// The reference is resolved against the package's folder, with the fragment dropped and percent
// escapes decoded; absolute paths, schemes, queries, drive prefixes, an encoded backslash or NUL,
// and empty references give nothing.
TEST(Covers, ArchiveReferences) {
    struct Case {
        const char* package;
        const char* href;
        std::optional<std::string> expected;
    };
    for (const Case& c : std::vector<Case>{
             {"OEBPS/content.opf", "images/cover.jpg", "OEBPS/images/cover.jpg"},
             {"OEBPS/content.opf", "./images/../cover.jpg#top", "OEBPS/cover.jpg"},
             {"OEBPS/content.opf", "../cover.jpg", "cover.jpg"},
             {"OEBPS/content.opf", "../../cover.jpg", std::nullopt},  // climbs out of the archive
             {"content.opf", "a/../../cover.jpg", std::nullopt},
             {"content.opf", "my%20cover.jpg", "my cover.jpg"},
             {"content.opf", "/cover.jpg", std::nullopt},
             {"content.opf", "http://example.org/cover.jpg", std::nullopt},
             {"content.opf", "//example.org/cover.jpg", std::nullopt},
             {"content.opf", "cover.jpg?size=big", std::nullopt},
             {"content.opf", "C:cover.jpg", std::nullopt},
             {"content.opf", "images%5Ccover.jpg", std::nullopt},
             {"content.opf", "cover%00.jpg", std::nullopt},
             {"content.opf", "", std::nullopt},
             {"content.opf", "#only-a-fragment", std::nullopt},
         }) {
        // Example: from OEBPS, "./images/../cover.jpg#top" loses its fragment and collapses to
        // OEBPS/cover.jpg.
        EXPECT_EQ(archive_reference(c.package, c.href), c.expected) << c.package << " + " << c.href;
    }
}

namespace {

// A minimal OPF 3 package with a title; manifest items and extra metadata are spliced in.
std::string package_with(const std::string& manifest, const std::string& metadata = "") {
    return "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
           "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title>" +
           metadata + "</metadata><manifest>" + manifest + "</manifest></package>";
}

void write_epub_with(const fs::path& path, const std::string& package, const std::string& package_path,
                     std::vector<std::pair<std::string, std::string>> members) {
    ombrelis::testing::EpubSpec spec;
    spec.package_path = package_path;
    spec.package_text = package;
    spec.members = std::move(members);
    ombrelis::testing::write_epub(path, spec);
}

}  // namespace

TEST(Covers, EpubDeclaredCovers) {
    TempDir dir;
    std::string red = image_bytes(60, 90, "jpeg", RED, RED), blue = image_bytes(60, 90, "png", BLUE, BLUE);
    struct Case {
        const char* what;
        std::string package;
        std::string package_path;
        std::optional<unsigned> colour;
    };
    for (const Case& c : std::vector<Case>{
             {"epub 3 cover-image property",
              package_with("<item id='a' href='text.xhtml' properties='nav'/>"
                           "<item id='c' href='img/blue.png' properties='svg cover-image'/>"),
              "OEBPS/content.opf", BLUE},
             {"epub 2 meta named cover",
              package_with("<item id='pic' href='img/red.jpg'/>", "<meta name='cover' content='pic'/>"),
              "OEBPS/content.opf", RED},
             {"property first, then the meta's item",
              package_with("<item id='pic' href='img/red.jpg'/><item id='c' href='img/missing.png' properties='cover-image'/>",
                           "<meta name='cover' content='pic'/>"),
              "OEBPS/content.opf", RED},
             {"a damaged member is skipped",
              package_with("<item id='x' href='img/broken.jpg' properties='cover-image'/>"
                           "<item id='y' href='img/blue.png' properties='cover-image'/>"),
              "OEBPS/content.opf", BLUE},
             {"climbing two folders up from one folder deep",
              package_with("<item id='c' href='../../img/red.jpg' properties='cover-image'/>"),
              "OEBPS/content.opf", std::nullopt},
             {"no declared cover", package_with("<item id='pic' href='img/red.jpg'/>"), "OEBPS/content.opf",
              std::nullopt},
         }) {
        // The book is rewritten for each case, so members of one case do not leak into the next.
        fs::path book = dir / "book.epub";
        fs::remove(book);
        // img/red.jpg also sits at the archive root, so the climbing case gives nothing even
        // though a file exists where the path would lead.
        write_epub_with(book, c.package, c.package_path,
                        {{"OEBPS/img/red.jpg", red}, {"OEBPS/img/blue.png", blue}, {"img/red.jpg", red},
                         {"OEBPS/img/broken.jpg", red.substr(0, 100)}});
        auto picture = epub_cover(book, THUMBNAIL_SIZE);
        ASSERT_EQ(picture.has_value(), c.colour.has_value()) << c.what;
        if (c.colour) {
            // (30, 45) is the centre of the 60 × 90 pictures.
            EXPECT_TRUE(near(decode(*picture).pixel(30, 45), *c.colour)) << c.what;
        }
    }
    write_file(dir / "not.epub", "plain text");
    EXPECT_FALSE(epub_cover(dir / "not.epub", THUMBNAIL_SIZE));
    // A file that is not an EPUB and a missing file both give no cover, without throwing.
    EXPECT_FALSE(epub_cover(dir / "absent.epub", THUMBNAIL_SIZE));
}

namespace {

// One drive E: with a folder "Src" as a source folder.
struct Folder : ::testing::Test {
    TempDir dir;
    ombrelis::testing::FakeVolumes fake{dir.path() / "volumes"};
    // The fake volume's id; its contents folder stands for the drive's content, and Src is made
    // inside it.
    std::string volume = fake.add_volume();
    fs::path disk = fake.contents(volume) / "Src";
    fs::path e = fake.drive("E");

    Folder() {
        ombrelis::testing::load_project_messages();
        fs::create_directories(disk);
        fake.mount(e, volume);
    }
    // Builds the CoverFile for a path under Src: the root is located through the fake volumes, and
    // the extension is what follows the last dot, lower-cased, or empty when there is none.
    CoverFile file(const std::string& relative) {
        Location root = locate(fake, e / "Src");
        std::string extension;
        if (auto dot = relative.rfind('.'); dot != std::string::npos) extension = relative.substr(dot + 1);
        for (char& ch : extension) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        auto text = (e / "Src").u8string();
        return {std::string(text.begin(), text.end()), root.volume, root.relative, relative, extension};
    }
    Cover cover(const std::string& relative, Box box = THUMBNAIL_SIZE) { return load_cover(fake, file(relative), box); }
};

}  // namespace

TEST_F(Folder, SameNameImagesByExtensionRank) {
    write_file(disk / "Film.mkv", "video");
    write_file(disk / "film.JPG", solid(40, 30, "jpeg", RED));
    write_file(disk / "Film.png", solid(40, 30, "png", BLUE));
    write_file(disk / "Film.jpeg.png", solid(40, 30, "png", GREEN));
    // film.JPG wins over Film.png: the name is matched ignoring case and the extension decides the
    // rank, while Film.jpeg.png has another stem.
    Cover found = cover("Film.mkv");
    ASSERT_TRUE(found.png);
    EXPECT_EQ(found.message.key(), "image_de_meme_nom");
    EXPECT_TRUE(near(decode(*found.png).pixel(20, 15), RED));

    // An unreadable first candidate gives way to the next; a PNG named .jpg is taken by content.
    write_file(disk / "film.JPG", "broken");
    EXPECT_TRUE(near(decode(*cover("Film.mkv").png).pixel(20, 15), BLUE));
    write_file(disk / "Clip.avi", "video");
    write_file(disk / "Clip.jpg", solid(40, 30, "png", GREEN));
    EXPECT_TRUE(near(decode(*cover("Clip.avi").png).pixel(20, 15), GREEN));

    // An image shows itself; a file without any gives the not-a-book message.
    EXPECT_EQ(cover("Film.png").message.key(), "image_de_meme_nom");
    write_file(disk / "Song.mp3", "audio");
    // An mp3 with no picture beside it gets the message for no readable same-name image, with no
    // PNG.
    Cover none = cover("Song.mp3");
    EXPECT_FALSE(none.png);
    EXPECT_EQ(none.message.key(), "aucune_image_de_meme_nom_lisible");
}

#ifndef _WIN32
// A title with a colon or a question mark, common on Linux, is stored with those characters
// mapped; its pictures are found all the same.
TEST_F(Folder, NamesWithCharactersThatWindowsReservesFindTheirPictures) {
    write_file(disk / "Metropolis: 1927?.mkv", "video");
    write_file(disk / "Metropolis: 1927?.jpg", solid(40, 30, "jpeg", RED));
    // stored_name gives the mapped name that the catalogue keeps; load_cover must find the real
    // files from it.
    Cover found = cover(stored_name("Metropolis: 1927?.mkv"));
    ASSERT_TRUE(found.png);
    EXPECT_EQ(found.message.key(), "image_de_meme_nom");
    EXPECT_TRUE(near(decode(*found.png).pixel(20, 15), RED));

    write_file(disk / "Tome 1\\2" / "Dune: le messie.pdf", "%PDF-1.4");
    write_file(disk / "Tome 1\\2" / "cover.jpg", solid(30, 40, "jpeg", BLUE));
    // On Linux the backslash is a real character in this folder's name, while stored paths use it
    // as a separator, so the folder name is mapped too.
    Cover generic = cover(stored_name("Tome 1\\2") + "\\" + stored_name("Dune: le messie.pdf"));
    ASSERT_TRUE(generic.png);
    EXPECT_EQ(generic.message.key(), "couverture_generique_associee");
}
#endif

// The scripted volumes, with a hook run after each status read: the moment after a path was
// proven, at which something else may take its place.
class AfterStatus final : public Platform {
public:
    explicit AfterStatus(const Platform& inner) : inner_(inner) {}
    std::function<void(const fs::path&)> after;

    fs::path resolve(const fs::path& p) const override { return inner_.resolve(p); }
    FileStatus status(const fs::path& p, bool follow) const override {
        // The status is taken before the hook runs, so whatever the hook does happens after the
        // result was proven.
        FileStatus status = inner_.status(p, follow);
        if (after) after(p);
        return status;
    }
    std::vector<fs::path> list(const fs::path& f) const override { return inner_.list(f); }
    std::optional<MountPoint> mount_point(const fs::path& p) const override { return inner_.mount_point(p); }
    std::optional<std::string> volume_name(const MountPoint& m) const override { return inner_.volume_name(m); }
    fs::path through_volume(const std::string& v, const MountPoint& m, const std::string& r) const override {
        return inner_.through_volume(v, m, r);
    }
    std::unique_ptr<OpenFolder> open_folder(const fs::path& f, const FileStatus& seen) const override {
        return inner_.open_folder(f, seen);
    }
    bool show_in_folder(const fs::path& f) const override { return inner_.show_in_folder(f); }

private:
    const Platform& inner_;
};

TEST_F(Folder, APictureSwappedForALinkAfterItWasProvenIsNotRead) {
    OMBRELIS_SKIP_WITHOUT_LINKS();
    write_file(disk / "Film.mkv", "video");
    write_file(disk / "Film.jpg", solid(40, 30, "jpeg", RED));
    write_file(dir / "ailleurs" / "secret.jpg", solid(40, 30, "jpeg", GREEN));
    AfterStatus platform(fake);
    // The folder's listing reads the picture's status first, then its proof does: the link takes
    // its place right after the proof.
    int reads = 0;
    platform.after = [&](const fs::path& p) {
        // Only the second status read of Film.jpg (the proof) triggers the swap for the link to
        // secret.jpg.
        if (p.filename() != "Film.jpg" || ++reads != 2) return;
        fs::remove(p);
        make_link(dir / "ailleurs" / "secret.jpg", p);
    };
    Cover found = load_cover(platform, file("Film.mkv"));
    // Makes sure the swap really happened, so the empty result comes from it.
    ASSERT_EQ(reads, 2);
    // Neither the red picture nor the linked green one is returned.
    EXPECT_FALSE(found.png);
}

TEST_F(Folder, BooksTakeSameNameImagesThenTheirEpubCover) {
    ombrelis::testing::EpubSpec spec;
    spec.package_text = package_with("<item id='c' href='c.png' properties='cover-image'/>");
    spec.members = {{"OEBPS/c.png", solid(30, 40, "png", GREEN)}};
    ombrelis::testing::write_epub(disk / "Roman.epub", spec);
    Cover embedded = cover("Roman.epub");
    // With nothing beside it, the cover declared inside the EPUB is used, even though only its
    // manifest names it.
    EXPECT_EQ(embedded.message.key(), "couverture_integree_a_lepub");
    EXPECT_TRUE(near(decode(*embedded.png).pixel(15, 20), GREEN));

    write_file(disk / "Roman.png", solid(30, 40, "png", BLUE));
    Cover beside = cover("Roman.epub");
    // A same-name picture beside the book ranks before the embedded cover.
    EXPECT_EQ(beside.message.key(), "image_de_meme_nom");
    EXPECT_TRUE(near(decode(*beside.png).pixel(15, 20), BLUE));
}

TEST_F(Folder, FolderCoverForTheSingleBookOfTheFolder) {
    fs::create_directories(disk / "One");
    write_file(disk / "One" / "cover.jpg", solid(30, 40, "jpeg", RED));
    write_file(disk / "One" / "Book.epub", "not really an epub");
    write_file(disk / "One" / "Book.pdf", "%PDF-1.4");
    // An EPUB and a PDF sharing one stem count as one book, so the folder's cover.jpg goes to each
    // of them.
    for (const char* book : {"One\\Book.epub", "One\\Book.pdf"}) {
        Cover found = cover(book);
        EXPECT_EQ(found.message.key(), "couverture_generique_associee") << book;
        EXPECT_TRUE(found.png);
    }

    fs::create_directories(disk / "Two");
    write_file(disk / "Two" / "Cover.JPG", solid(30, 40, "jpeg", RED));
    write_file(disk / "Two" / "Book.epub", "x");
    write_file(disk / "Two" / "Other.epub", "x");
    // Two different books share the folder, so its cover goes to neither.
    EXPECT_EQ(cover("Two\\Book.epub").message.key(), "aucune_couverture_locale_lisible");
    EXPECT_EQ(cover("Two\\Other.epub").message.key(), "aucune_couverture_locale_lisible");
    // Its single companion names one of them: that one is associated.
    ombrelis::testing::PackageSpec companion;
    companion.titles = {"Book"};
    companion.creators = {"Someone"};
    companion.manifest = {"Book.epub"};
    // A companion metadata.opf whose manifest lists Book.epub ties the folder's cover to that book
    // only.
    write_file(disk / "Two" / "metadata.opf", ombrelis::testing::package_xml(companion));
    EXPECT_EQ(cover("Two\\Book.epub").message.key(), "couverture_generique_associee");
    EXPECT_EQ(cover("Two\\Other.epub").message.key(), "aucune_couverture_locale_lisible");

    // Two books of one format cannot be told apart.
    fs::create_directories(disk / "Three");
    write_file(disk / "Three" / "cover.jpg", solid(30, 40, "jpeg", RED));
    write_file(disk / "Three" / "Book.pdf", "x");
    // Names differing in case only where the file system tells them apart.
    const bool case_sensitive = !fs::exists(disk / "Three" / "BOOK.PDF");
    write_file(disk / "Three" / (case_sensitive ? "book.PDF" : "Other.pdf"), "x");
    EXPECT_EQ(cover("Three\\Book.pdf").message.key(), "aucune_couverture_locale_lisible");
}

TEST_F(Folder, AFolderOfMoreThanTheLimitNeverGivesItsCover) {
    write_file(disk / "cover.jpg", solid(30, 40, "jpeg", RED));
    write_file(disk / "Book.pdf", "x");
    EXPECT_EQ(cover("Book.pdf").message.key(), "couverture_generique_associee");
    // DIRECTORY_LIMIT more files on top of the two already there put the folder over the limit.
    for (std::size_t i = 0; i < DIRECTORY_LIMIT; ++i) std::ofstream(disk / ("f" + std::to_string(i) + ".txt"));
    Siblings listed = siblings(fake, disk);
    // The listing reports itself incomplete, and an incomplete listing gives no folder cover.
    EXPECT_FALSE(listed.complete);
    EXPECT_EQ(cover("Book.pdf").message.key(), "aucune_couverture_locale_lisible");
}

TEST_F(Folder, UnreachableFilesAndLinks) {
    write_file(disk / "Film.mkv", "video");
    write_file(disk / "elsewhere.png", solid(30, 40, "png", RED));
    OMBRELIS_SKIP_WITHOUT_LINKS();
    make_link(disk / "elsewhere.png", disk / "Film.png");
    // A same-name picture that is a link is not taken, even though its target is a readable
    // picture.
    EXPECT_EQ(cover("Film.mkv").message.key(), "aucune_image_de_meme_nom_lisible");
    Siblings listed = siblings(fake, disk);
    // Only elsewhere.png is named; neither the link nor Film.mkv appears.
    EXPECT_EQ(listed.names, std::vector<std::string>{"elsewhere.png"});
    EXPECT_TRUE(listed.complete);

    EXPECT_EQ(cover("Gone.mkv").message.key(), "couverture_indisponible_pour_ce_fichier");
    make_link(disk / "Film.mkv", disk / "Link.mkv");
    // A missing file and a file that is itself a link both get the unavailable message.
    EXPECT_EQ(cover("Link.mkv").message.key(), "couverture_indisponible_pour_ce_fichier");
    CoverFile film = file("Film.mkv");
    fake.unmount(e);
    Cover offline = load_cover(fake, film);
    EXPECT_FALSE(offline.png);
    // Once the drive is unmounted, the same CoverFile gets the offline message instead.
    EXPECT_EQ(offline.message.key(), "couverture_indisponible_hors_ligne");
}

TEST_F(Folder, WorkerThreadsWithoutAnApplicationObject) {
    // No Qt application object exists in this test program, so decoding must work without one.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    write_file(disk / "Film.mkv", "video");
    write_file(disk / "Film.jpg", image_bytes(1200, 1800, "jpeg", RED, BLUE));
    CoverFile film = file("Film.mkv");
    std::vector<std::thread> workers;
    std::vector<std::optional<std::string>> results(6);
    for (std::size_t i = 0; i < results.size(); ++i)
        workers.emplace_back([&, i] { results[i] = load_cover(fake, film, Box{100, 100}).png; });
    for (auto& worker : workers) worker.join();
    for (const auto& png : results) {
        ASSERT_TRUE(png);
        auto picture = decode(*png);
        // 1200 × 1800 in a 100 × 100 box scales by 100/1800: 1200 × 0.0556 = 66.7, giving 67 ×
        // 100.
        EXPECT_EQ(picture.width, 67);
        EXPECT_EQ(picture.height, 100);
    }
}
