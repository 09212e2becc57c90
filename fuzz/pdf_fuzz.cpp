// The PDF reader through the decision of one book file: it must never fail, whatever the file.
#include "fuzzing.hpp"
#include "support/pdf_builder.hpp"

// Writes the input to `book.pdf` and reads it as a book. An exception escaping `read_book` is not
// caught and ends the process as a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ombrelis::fuzzing::read_book(data, size, "pdf");
    return 0;
}

namespace ombrelis::fuzzing {

// Seeds come from two builders: `write_pdf` from a `PdfSpec`, and `write_object_stream_pdf` from
// an `ObjectStreamPdf`. Each file is written to a temporary folder and its bytes are captured with
// `written`.
std::vector<Seed> seeds() {
    using testing::ObjectStreamPdf;
    using testing::PdfSpec;
    // One XMP packet, with a French and a default title and two creators, is shared by `xmp.pdf`
    // and `compressed-xmp.pdf`.
    std::string xmp = testing::xmp_packet({{"fr", "Titre"}, {"x-default", "Title"}}, {"One", "Two"});
    std::vector<Seed> out;
    auto add = [&](const std::string& name, const PdfSpec& spec) {
        out.push_back({name, written(name, [&](const std::filesystem::path& path) { testing::write_pdf(path, spec); })});
    };
    auto add_hand_built = [&](const std::string& name, const ObjectStreamPdf& spec) {
        out.push_back({name, written(name, [&](const std::filesystem::path& path) {
                           testing::write_object_stream_pdf(path, spec);
                       })});
    };
    add("info.pdf", {.title = "Title", .author = "Author"});
    add("utf16.pdf", {.title = "Été", .author = "Zoë", .utf16 = true});
    add("xmp.pdf", {.title = "Title", .xmp = xmp});
    // With no info dictionary, this seed carries its title only in the compressed XMP packet.
    add("compressed-xmp.pdf", {.without_info = true, .xmp = xmp, .compress_xmp = true});
    add("encrypted.pdf", {.title = "Title", .user_password = "secret"});
    add("object-streams.pdf", {.title = "Title", .author = "Author", .object_streams = true});
    // These hand-built files vary the stream filter, the xref predictor or the chain of older
    // sections, one setting per seed.
    add_hand_built("lzw.pdf", {.title = "T", .author = "A", .filter = "/LZWDecode", .padding = 5000});
    add_hand_built("run-length.pdf", {.title = "T", .author = "A", .filter = "/RunLengthDecode", .padding = 1000});
    add_hand_built("base85.pdf", {.title = "T", .author = "A", .filter = "/ASCII85Decode", .padding = 1000});
    add_hand_built("png-predictor.pdf", {.title = "T", .author = "A", .xref_predictor = 12});
    add_hand_built("tiff-predictor.pdf", {.title = "T", .author = "A", .xref_predictor = 2});
    add_hand_built("chained.pdf", {.title = "T", .author = "A", .older_sections = 2, .older_section_entries = 10});
    // Hostile books come last, each named `hostile-` plus its own file name.
    for (auto& seed : hostile_seeds(".pdf")) out.push_back(std::move(seed));
    return out;
}

}  // namespace ombrelis::fuzzing
