#pragma once
// PDF files built at run time with qpdf (only in builds with the PDF reader).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ombrelis::testing {

struct PdfSpec {
    // Information dictionary entries; no value leaves the key out.
    std::optional<std::string> title = std::nullopt;
    std::optional<std::string> author = std::nullopt;
    bool utf16 = false;                 // write the entries as UTF-16BE text strings with a BOM
    bool info_not_strings = false;      // write /Title and /Author as names instead of strings
    bool without_info = false;          // no information dictionary at all
    std::optional<std::string> xmp = std::nullopt;   // the catalogue's /Metadata stream, as is
    bool compress_xmp = false;          // Flate-compress the /Metadata stream
    std::optional<std::string> user_password = std::nullopt;  // encrypt (AES-256) with this user password
    bool object_streams = false;        // write object streams and a cross-reference stream
};
void write_pdf(const std::filesystem::path& path, const PdfSpec& spec = {});

// A PDF written byte by byte: catalogue and page tree as plain objects, the information dictionary
// (object 4) inside a compressed object stream, all found through a cross-reference stream.
struct ObjectStreamPdf {
    std::string title = {};
    std::string author = {};
    std::string filter = "/FlateDecode";  // of the object stream: /FlateDecode, /LZWDecode, /RunLengthDecode, /ASCII85Decode
    std::uint64_t padding = 0;            // zero bytes after the object stream's objects (compressed in chunks)
    std::uint64_t xref_padding = 0;       // zero bytes after the cross-reference rows (Flate, in chunks)
    int xref_predictor = 1;               // 1, 2 (TIFF) or 12 (PNG, every row type in turn)
    std::string info_extra = {};          // written inside the information dictionary, after its entries
    std::uint64_t tiny_objects = 0;       // more objects in the object stream, each the integer 0
    int older_sections = 0;               // cross-reference streams chained through /Prev before the newest
    std::uint64_t older_section_entries = 0;  // free entries each of them lists
    bool trailing_startxref_comment = false;  // "%startxref" after the end marker, with no offset
};
void write_object_stream_pdf(const std::filesystem::path& path, const ObjectStreamPdf& spec);

// An XMP packet with Dublin Core titles (language, text) and creators.
std::string xmp_packet(const std::vector<std::pair<std::string, std::string>>& titles,
                       const std::vector<std::string>& creators);

}  // namespace ombrelis::testing
