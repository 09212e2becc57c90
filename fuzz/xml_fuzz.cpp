// The XML reader and what is read from its documents: a package document's (or a companion's)
// title, author and book names, and an XMP packet's title and creators.
#include "core/book_metadata/book_metadata.hpp"
#include "core/book_metadata/reading_budget.hpp"
#include "core/book_metadata/xmp.hpp"
#include "core/failures.hpp"
#include "fuzzing.hpp"
#include "support/epub_builder.hpp"
#include "support/hostile_books.hpp"
#ifdef OMBRELIS_HAVE_PDF
#include "support/pdf_builder.hpp"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ombrelis;
    ReadingBudget budget;
    try {
        XmlDocument document = parse_xml(std::string_view(reinterpret_cast<const char*>(data), size));
        opf_fields(document);
        explicit_names(document);
        BookPair pair;
        fill_from_xmp(document, pair);
    } catch (const MetadataError&) {
    } catch (const std::bad_alloc&) {
        // Only the reading budget may refuse memory.
        if (!budget.exceeded()) throw;
    }
    return 0;
}

namespace ombrelis::fuzzing {

std::vector<Seed> seeds() {
    using testing::PackageSpec;
    std::vector<Seed> out{
        {"package.opf", testing::package_xml({})},
        {"package2.opf", testing::package_xml({.version = 2, .titles = {"A", "B", "A"}, .creators = {" X\t\n", "Y"},
                                               .manifest = {"T.epub", "a%20b.pdf", "x/y.mobi"}})},
        {"container.xml", testing::container_xml("OEBPS/content.opf")},
        {"nested-titles.opf", testing::package_with_titles(75000, true)},
        {"flat-titles.opf", testing::package_with_titles(81000, false)},
        {"laughs.opf", "<!DOCTYPE p [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><p>&b;</p>"},
    };
#ifdef OMBRELIS_HAVE_PDF
    out.push_back({"xmp.xml", testing::xmp_packet({{"fr", "Titre"}, {"x-default", ""}}, {"One", " ", "Two"})});
#endif
    return out;
}

}  // namespace ombrelis::fuzzing
