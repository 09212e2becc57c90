/*
 * Builds the list of hostile test books. Each entry has a name, a file name, whether its values
 * are still readable, the expected error text and a callback that writes the file at a given path;
 * nothing touches the disk until a callback runs. EPUB entries use write_epub with a replacement
 * package document or many empty members, and the companion entry writes the package text as a
 * bare file. PDF entries exist only when OMBRELIS_HAVE_PDF is defined, and they set their sizes
 * from the XREF_TOTAL_LIMIT and XREF_ENTRY_LIMIT constants or from large fixed counts.
 */
#include "support/hostile_books.hpp"

#include "core/book_metadata/book_metadata.hpp"
#include "support/epub_builder.hpp"
#include "support/temp_dir.hpp"
#ifdef OMBRELIS_HAVE_PDF
#include "support/pdf_builder.hpp"
#endif

namespace ombrelis::testing {

namespace {

// Reserves the final size once; a count of zero gives an empty string.
std::string repeat(const std::string& text, std::size_t count) {
    std::string out;
    out.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

}  // namespace

std::string package_with_titles(std::size_t count, bool nested) {
    // Nested puts all the openings before all the closings, so the depth equals count: 2 gives
    // <dc:title>t<dc:title>t</dc:title></dc:title>.
    std::string titles = nested ? repeat("<dc:title>t", count) + repeat("</dc:title>", count)
                                : [&] {
                                      std::string out;
                                      for (std::size_t i = 0; i < count; ++i)
                                          out += "<dc:title>t" + std::to_string(i % 1000) + "</dc:title>";
                                      return out;
                                  }();
    return "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
           "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
           titles + "<dc:creator>A</dc:creator></metadata></package>";
}

std::vector<HostileBook> hostile_books() {
    std::vector<HostileBook> out;
    // Each callback owns its package text by move, so it can run after hostile_books has returned.
    auto epub_with_package = [](std::string package) {
        return [package = std::move(package)](const std::filesystem::path& path) {
            write_epub(path, {.package_text = package});
        };
    };
    // Fields in order: name, file name, readable, expected error text, writer.
    out.push_back({"titles nested 75000 deep", "nested.epub", false, "nested deeper than",
                   epub_with_package(package_with_titles(75000, true))});
    // The flat list is the only readable entry, so it expects no error text.
    out.push_back({"81000 titles side by side", "flat.epub", true, "", epub_with_package(package_with_titles(81000, false))});
    out.push_back({"companion with titles nested 75000 deep", "metadata.opf", false, "nested deeper than",
                   [](const std::filesystem::path& path) { write_file(path, package_with_titles(75000, true)); }});
    out.push_back({"entity expansion", "laughs.epub", false, "",
                   epub_with_package("<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\">"
                                     "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><package>&b;</package>")});
    // 3 << 20 is 3145728 spaces.
    out.push_back({"package inflating past its limit", "bomb.epub", false, "", epub_with_package(std::string(3 << 20, ' '))});
    // The default spec plus 70000 empty stored members.
    out.push_back({"central directory of 70000 entries", "members.epub", false, "central directory",
                   [](const std::filesystem::path& path) { write_epub(path, {.empty_members = 70000}); }});
#ifdef OMBRELIS_HAVE_PDF
    out.push_back({"object stream of tiny objects", "tiny.pdf", false, "", [](const std::filesystem::path& path) {
                       // One object past XREF_TOTAL_LIMIT.
                       write_object_stream_pdf(path, {.title = "T", .author = "A", .tiny_objects = XREF_TOTAL_LIMIT + 1});
                   }});
    out.push_back({"information dictionary of a million objects", "array.pdf", false, "", [](const std::filesystem::path& path) {
                       // A million "0 " pairs make an array of two million bytes.
                       write_object_stream_pdf(path, {.title = "T", .author = "A", .info_extra = " /Junk [" + repeat("0 ", 1000000) + "]"});
                   }});
    // Eighty-one older sections, each with XREF_ENTRY_LIMIT entries.
    out.push_back({"81 chained cross-reference streams", "chained.pdf", false, "", [](const std::filesystem::path& path) {
                       write_object_stream_pdf(path, {.title = "T", .author = "A", .older_sections = 81,
                                                      .older_section_entries = XREF_ENTRY_LIMIT});
                   }});
    // One older section with a single entry over XREF_ENTRY_LIMIT, plus a trailing startxref
    // comment.
    out.push_back({"cross-reference hidden behind a trailing startxref", "hidden.pdf", false, "", [](const std::filesystem::path& path) {
                       write_object_stream_pdf(path, {.title = "T", .author = "A", .older_sections = 1,
                                                      .older_section_entries = XREF_ENTRY_LIMIT + 1,
                                                      .trailing_startxref_comment = true});
                   }});
    // Each level opens four elements, so 2250 levels nest 9000 deep inside the outer description.
    out.push_back({"XMP nested 9000 deep", "xmp.pdf", false, "", [](const std::filesystem::path& path) {
                       std::string open = "<rdf:Description xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
                                          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
                       std::string level = "<rdf:Description><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">t";
                       std::string close = "</rdf:li></rdf:Alt></dc:title></rdf:Description>";
                       write_pdf(path, {.xmp = open + repeat(level, 2250) + repeat(close, 2250) + "</rdf:Description>"});
                   }});
#endif
    return out;
}

}  // namespace ombrelis::testing
