// The EPUB reader through the decision of one book file: it must never fail, whatever the archive.
#include "fuzzing.hpp"
#include "support/epub_builder.hpp"

// Writes the input to `book.epub` and reads it as a book. Nothing is caught here, so an exception
// escaping `read_book` ends the process, which the corpus runner reports as a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ombrelis::fuzzing::read_book(data, size, "epub");
    return 0;
}

namespace ombrelis::fuzzing {

// Each seed is a real archive: `write_epub` builds it in a temporary folder and `written` reads
// the bytes back. Fields left out of an `EpubSpec` keep their defaults, so `sound.epub` is the
// default book.
std::vector<Seed> seeds() {
    using testing::EpubSpec;
    using testing::write_epub;
    std::vector<Seed> out;
    auto add = [&](const std::string& name, const EpubSpec& spec) {
        out.push_back({name, written(name, [&](const std::filesystem::path& path) { write_epub(path, spec); })});
    };
    add("sound.epub", {});
    add("version2.epub", {.package = {.version = 2, .titles = {"A", "B", "A"}, .creators = {"X", "Y"}}});
    add("manifest.epub", {.package = {.manifest = {"T.epub", "./t.pdf", "http://x/y.mobi"}}});
    add("cover.epub", {.cover = std::pair<std::string, std::string>{"OEBPS/cover.jpg", std::string(64, 'c')}});
    add("outside.epub", {.package_path = "../content.opf"});
    add("missing.epub", {.with_package = false});
    add("lying.epub", {.claimed_package_size = 10});
    add("doctype.epub", {.package = {.before_root = "<!DOCTYPE package>"}});
    for (auto& seed : hostile_seeds(".epub")) out.push_back(std::move(seed));
    return out;
}

}  // namespace ombrelis::fuzzing
