// The cover an EPUB declares, read from the archive and made into a thumbnail: a picture or none,
// whatever the archive, its package document or its members hold.
#include "core/covers/covers.hpp"
#include "fuzzing.hpp"
#include "support/epub_builder.hpp"
#include "support/images.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ombrelis::epub_cover(ombrelis::fuzzing::as_file(data, size, "cover.epub"), ombrelis::THUMBNAIL_SIZE);
    return 0;
}

namespace ombrelis::fuzzing {

namespace {

std::string package_with(const std::string& manifest, const std::string& metadata = "") {
    return "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
           "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title>" +
           metadata + "</metadata><manifest>" + manifest + "</manifest></package>";
}

}  // namespace

std::vector<Seed> seeds() {
    using testing::EpubSpec;
    using testing::image_bytes;
    std::string jpeg = image_bytes(60, 90, "jpeg"), png = image_bytes(60, 90, "png", 0x00ff00, 0xffffff);
    std::vector<Seed> out;
    auto add = [&](const std::string& name, const std::string& package,
                   std::vector<std::pair<std::string, std::string>> members) {
        EpubSpec spec;
        spec.package_text = package;
        spec.members = std::move(members);
        out.push_back({name, written(name, [&](const std::filesystem::path& path) { testing::write_epub(path, spec); })});
    };
    add("cover-image.epub", package_with("<item id='c' href='img/c.png' properties='svg cover-image'/>"),
        {{"OEBPS/img/c.png", png}});
    add("meta-cover.epub",
        package_with("<item id='pic' href='../c.jpg'/>", "<meta name='cover' content='pic'/>"), {{"c.jpg", jpeg}});
    add("second-item.epub",
        package_with("<item id='x' href='broken.jpg' properties='cover-image'/>"
                     "<item id='y' href='my%20cover.png' properties='cover-image'/>"),
        {{"OEBPS/broken.jpg", jpeg.substr(0, 100)}, {"OEBPS/my cover.png", png}});
    add("outside.epub", package_with("<item id='c' href='../../c.jpg' properties='cover-image'/>"), {{"c.jpg", jpeg}});
    // Hostile: more cover items than are tried, each a picture that fails to decode at its end
    // (large enough to cost a full decoding each, small enough to keep the target fast), and one
    // climbing out of the archive.
    std::string big = image_bytes(600, 600, "png", 0x808080, 0x808080);
    std::string damaged = big;
    {
        // The checksum of the last data chunk is wrong: the decoder fails after nearly all rows.
        std::size_t type = damaged.rfind("IDAT");
        std::size_t length = std::size_t(std::uint8_t(damaged[type - 4])) << 24 |
                             std::size_t(std::uint8_t(damaged[type - 3])) << 16 |
                             std::size_t(std::uint8_t(damaged[type - 2])) << 8 | std::uint8_t(damaged[type - 1]);
        damaged[type + 4 + length] = char(~damaged[type + 4 + length]);
    }
    // Every item names the same member, so the archive stays small.
    std::string items;
    for (std::size_t i = 0; i < COVER_ITEMS + 2; ++i)
        items += "<item id='i" + std::to_string(i) + "' href='big.png' properties='cover-image'/>";
    add("many-items.epub", package_with(items), {{"OEBPS/big.png", damaged}});
    return out;
}

}  // namespace ombrelis::fuzzing
