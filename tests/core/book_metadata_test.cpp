// Cleaning and normalising, XML reading, package documents and companion files.
#include <gtest/gtest.h>

#include "core/book_metadata/book_metadata.hpp"
#include "core/failures.hpp"
#include "support/epub_builder.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

using namespace ombrelis;
using ombrelis::testing::PackageSpec;
using ombrelis::testing::package_xml;
using ombrelis::testing::metadata_failure;
using ombrelis::testing::TempDir;
using ombrelis::testing::write_file;

namespace {

// Concatenates `piece` `count` times, so a count of zero gives an empty string; the length-limit
// cases below are built from it.
std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

}  // namespace

// `clean` turns each run of white space into one space, trims both ends, then cuts at 4096 code
// points. The white space includes no-break, em and ideographic spaces and the line separator. In
// the last case, "ab " repeated 2000 times is 6000 code points; 4096 = 3 × 1365 + 1, so 1365 whole
// pieces and one "a" remain. Each é is two bytes in UTF-8, so a cut counted in bytes would keep
// only 2048 of them.
TEST(Clean, CollapsesUnicodeWhiteSpaceAndCutsAt4096CodePoints) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {" \t\n ", ""},
        {"  Le\tPetit\n\n  Prince \r\n", "Le Petit Prince"},
        {"A\u00A0\u00A0B\u2003C\u3000D\u2028E", "A B C D E"},  // no-break, em, ideographic spaces, line separator
        {"\u00C9t\u00E9", "\u00C9t\u00E9"},
        {repeat("x", 5000), repeat("x", 4096)},
        {repeat("\u00E9", 4100), repeat("\u00E9", 4096)},  // counted in characters, not bytes
        {repeat("ab ", 2000), repeat("ab ", 1365) + "a"},
    };
    // The failure message shows only the first 40 bytes of the input, so the long cases stay
    // readable.
    for (const auto& c : cases) EXPECT_EQ(clean(c.in), c.out) << c.in.substr(0, 40);
}

// `normalized` cleans like `clean`, then folds case fully and composes. Full folding turns ß into
// "ss", so "Straße" and "STRASSE" give the same key. Composing makes a decomposed E plus combining
// acute equal the single character é.
TEST(Normalized, FoldsCaseFullyAndComposes) {
    EXPECT_EQ(normalized("  Die   STRASSE "), "die strasse");
    EXPECT_EQ(normalized("Stra\u00DFe"), "strasse");
    EXPECT_EQ(normalized("E\u0301CUME"), "\u00E9cume");  // decomposed capital E + accent
    EXPECT_EQ(normalized("\u00C9cume"), normalized("e\u0301cume"));
}

// The limit is inclusive and counted in bytes. The padding is XML_LIMIT minus 7, because "<r>"
// takes 3 bytes and "</r>" takes 4, so the document is exactly XML_LIMIT bytes long.
TEST(ReadXml, BoundedAtTheLimitInclusive) {
    std::string head = "<r>";
    std::string tail = "</r>";
    std::string exact = head + std::string(XML_LIMIT - head.size() - tail.size(), ' ') + tail;
    ASSERT_EQ(exact.size(), XML_LIMIT);
    EXPECT_EQ(parse_xml(exact).root().name(), "r");
    std::string over = head + std::string(XML_LIMIT + 1 - head.size() - tail.size(), ' ') + tail;
    EXPECT_EQ(metadata_failure([&] { parse_xml(over); }), "metadonnees_xml_trop_volumineuses");
    // Ten million extra spaces follow the oversized document, so `read_xml` must stop reading on
    // its own rather than load the whole stream before checking the size.
    std::istringstream stream(over + std::string(10'000'000, ' '));
    EXPECT_EQ(metadata_failure([&] { read_xml(stream); }), "metadonnees_xml_trop_volumineuses");
    // `tellg` is XML_LIMIT + 1: one byte past the limit is all it takes to know the limit is
    // crossed. `tellg` also returns -1 once failbit is set, so this also requires the stream to be
    // left in a good state.
    EXPECT_EQ(stream.tellg(), static_cast<std::streamoff>(XML_LIMIT + 1));  // no more was read
    std::istringstream fits(exact);
    EXPECT_EQ(read_xml(fits).root().name(), "r");
}

// Any DOCTYPE, even one with no internal subset, gives "declaration_dtd_ignoree", so the entity
// cases are refused at the declaration itself. Plain malformed or empty text expects an empty key
// instead, which keeps it apart from the DTD refusal.
TEST(ReadXml, RefusesEveryDocumentTypeDeclarationAndReportsMalformedText) {
    struct Case {
        const char* name;
        std::string document;
        std::string key;
    } cases[] = {
        {"empty doctype", "<!DOCTYPE p><p/>", "declaration_dtd_ignoree"},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><p>&x;</p>",
         "declaration_dtd_ignoree"},
        {"entity bomb",
         "<!DOCTYPE b [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]><b>&d;&d;&d;</b>",
         "declaration_dtd_ignoree"},
        {"undeclared entity", "<p>&x;</p>", ""},
        {"unclosed", "<p><q></p>", ""},
        {"empty", "", ""},
        {"text only", "just text", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(metadata_failure([&] { parse_xml(c.document); }), c.key) << c.name;
    try {
        parse_xml("<p><q></p>");
    } catch (const MetadataError& failure) {
        EXPECT_NE(std::string(failure.what()).find("line 1"), std::string::npos) << failure.what();
    }
}

// The default namespace 'urn:x' applies to unprefixed elements but not to unprefixed attributes,
// so attribute("k") finds '1' and the y-prefixed one needs 'urn:y'. `text()` joins all descendant
// text in document order. `children()` gives only direct element children (b and d), while
// `descendants()` leaves out the root and lists b, c, d in document order.
TEST(ReadXml, KeepsNamespacesAttributesAndTextInDocumentOrder) {
    auto document = parse_xml(
        "<a xmlns='urn:x' xmlns:y='urn:y' k='1' y:k='2'>one<b>two<y:c>three</y:c></b>four<d/></a>");
    auto root = document.root();
    EXPECT_TRUE(root.is("urn:x", "a"));
    EXPECT_EQ(root.attribute("k"), "1");
    EXPECT_EQ(root.attribute("k", "urn:y"), "2");
    EXPECT_EQ(root.attribute("missing"), std::nullopt);
    EXPECT_EQ(root.text(), "onetwothreefour");
    auto children = root.children();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_TRUE(children[0].is("urn:x", "b"));
    EXPECT_TRUE(children[1].is("urn:x", "d"));
    auto all = root.descendants();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(all[1].is("urn:y", "c"));
    EXPECT_EQ(all[0].text(), "twothree");
}

// 290000 nested elements; the test passes only if `parse_xml` reports MetadataError, since
// overflowing the stack would abort the whole test binary instead.
TEST(ReadXml, DeepNestingIsRefusedWithoutRecursing) {
    const std::size_t depth = 290000;
    EXPECT_THROW(parse_xml(repeat("<a>", depth) + "x" + repeat("</a>", depth)), MetadataError);
}

// `opf_fields` gathers dc:title and dc:creator, cleans each value, drops empty and repeated ones
// (the first occurrence stays) and joins the rest with " / ". Text inside nested child elements
// counts, and dc elements nested deeper under `metadata` are still found. Same-named elements
// outside the Dublin Core namespace are ignored.
TEST(OpfFields, JoinsDistinctCleanedValuesInDocumentOrder) {
    struct Case {
        const char* name;
        std::string metadata;
        BookPair expected;
    } cases[] = {
        {"repeats dropped", "<dc:title>A</dc:title><dc:title>B</dc:title><dc:title>A</dc:title>", {"A / B", ""}},
        {"lines and tabs", "<dc:title>\n  Le\tPetit\n  Prince\n</dc:title><dc:creator> Saint-Exup\u00E9ry </dc:creator>",
         {"Le Petit Prince", "Saint-Exup\u00E9ry"}},
        {"empty dropped", "<dc:creator> </dc:creator><dc:creator>X</dc:creator><dc:creator>Y</dc:creator>", {"", "X / Y"}},
        {"nested text and depth", "<x:group xmlns:x='urn:x'><dc:title>Le <x:i>grand</x:i> livre</dc:title></x:group>",
         {"Le grand livre", ""}},
        {"other namespaces ignored", "<title>No</title><x:creator xmlns:x='urn:x'>No</x:creator>", {"", ""}},
    };
    for (const auto& c : cases) {
        // Each case goes inside an OPF package, with the dc prefix declared on `metadata`.
        std::string document = "<package xmlns='http://www.idpf.org/2007/opf'><metadata "
                               "xmlns:dc='http://purl.org/dc/elements/1.1/'>" +
                               c.metadata + "</metadata></package>";
        EXPECT_EQ(opf_fields(parse_xml(document)), c.expected) << c.name;
    }
}

// `metadata` is looked for only among the root's direct children, either in the OPF namespace or
// with no namespace. When both are present, the qualified one is used even though it comes second.
TEST(OpfFields, MetadataMustBeAChildOfTheRoot) {
    const std::string dc = " xmlns:dc='http://purl.org/dc/elements/1.1/'";
    // Without the package namespace the unqualified metadata counts.
    EXPECT_EQ(opf_fields(parse_xml("<package><metadata" + dc + "><dc:title>T</dc:title></metadata></package>")),
              (BookPair{"T", ""}));
    // The qualified one wins over an earlier unqualified one.
    EXPECT_EQ(opf_fields(parse_xml("<p xmlns:o='http://www.idpf.org/2007/opf'><metadata" + dc +
                                   "><dc:title>U</dc:title></metadata><o:metadata" + dc +
                                   "><dc:title>Q</dc:title></o:metadata></p>")),
              (BookPair{"Q", ""}));
    // A `metadata` one level deeper is not found, so the result is EMPTY.
    EXPECT_EQ(opf_fields(parse_xml("<package><x><metadata" + dc + "><dc:title>T</dc:title></metadata></x></package>")),
              EMPTY);
    // dc elements placed directly under the root, with no `metadata` element, are ignored.
    EXPECT_EQ(opf_fields(parse_xml("<package" + dc + "><dc:title>T</dc:title></package>")), EMPTY);
}

// The cut applies to the joined value, not to each title. 3000 a's plus " / " make 3003 code
// points, leaving 4096 − 3003 = 1093 b's.
TEST(OpfFields, LongJoinedValueIsCut) {
    PackageSpec spec;
    spec.titles = {repeat("a", 3000), repeat("b", 3000)};
    auto pair = opf_fields(parse_xml(package_xml(spec)));
    EXPECT_EQ(pair.title, repeat("a", 3000) + " / " + repeat("b", 4096 - 3003));
}

// In these cases `explicit_names` percent-decodes the href, drops the fragment and one leading
// "./", and lowercases the result. It keeps only bare file names with a book extension. A
// directory part, a second "./", an encoded slash or backslash, a NUL, a drive letter, a scheme,
// an authority or a query each lead to rejection.
TEST(ExplicitNames, KeepsOnlyLocalBookFileNames) {
    struct Case {
        std::string href;
        std::string name;  // "" when not counted
    } cases[] = {
        {"T.epub", "t.epub"},
        {"./T.EPUB", "t.epub"},
        {"Le%20Livre.pdf", "le livre.pdf"},
        {"%C3%89cume.azw3", "\u00E9cume.azw3"},
        {"T.mobi#part", "t.mobi"},
        {"T.azw", "t.azw"},
        {"T.html", ""},
        {"T", ""},
        {"dir/T.epub", ""},
        {"././T.epub", ""},
        {"..%2FT.epub", ""},
        {"a%5CT.epub", ""},
        {"a%00.epub", ""},
        {"C:T.epub", ""},
        {"http://host/T.epub", ""},
        {"//host/T.epub", ""},
        {"//[::1/T.epub", ""},
        {"T.epub?x=1", ""},
        {"file:T.epub", ""},
    };
    // The href is the only manifest item of the package, so an empty expected name means the whole
    // set must be empty.
    for (const auto& c : cases) {
        PackageSpec spec;
        spec.manifest = {c.href};
        auto names = explicit_names(parse_xml(package_xml(spec)));
        if (c.name.empty())
            EXPECT_TRUE(names.empty()) << c.href;
        else
            EXPECT_EQ(names, std::set<std::string>{c.name}) << c.href;
    }
}

// Item hrefs are read from `manifest` and reference hrefs from `guide`, with or without the OPF
// prefix. Other element names, items without href, items under `metadata` and a `manifest` that is
// not a child of the root all add nothing, which is why x, d and e are absent.
TEST(ExplicitNames, ReadsManifestItemsAndGuideReferencesInBothForms) {
    auto names = explicit_names(parse_xml(
        "<package xmlns:o='http://www.idpf.org/2007/opf'>"
        "<manifest><item href='a.epub'/><o:item href='b.epub'/><other href='x.epub'/><item/></manifest>"
        "<o:guide><o:reference href='c.pdf' type='text'/></o:guide>"
        "<metadata><item href='d.epub'/></metadata>"
        "<x><manifest><item href='e.epub'/></manifest></x></package>"));
    EXPECT_EQ(names, (std::set<std::string>{"a.epub", "b.epub", "c.pdf"}));
}

// Each `match` call rewrites metadata.opf in a fresh temporary directory and lets
// `companion_metadata` read it from disk, so a loop can reuse one fixture with new specs.
class Companion : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path opf = dir / "metadata.opf";

    CompanionMatch match(const PackageSpec& spec, const std::vector<std::string>& books) {
        write_file(opf, package_xml(spec));
        return companion_metadata(opf, books);
    }
};

// "T.epub" in the manifest becomes "t.epub". Every listed book whose stem matches gets the pair,
// whatever its format, so T.epub and t.pdf match and U.mobi does not. The names come back spelled
// as given, and cover.jpg adds nothing.
TEST_F(Companion, ExplicitNamesGiveThePairToEveryFormatOfThatBook) {
    PackageSpec spec;
    spec.titles = {"Titre"};
    spec.creators = {"Auteur"};
    spec.manifest = {"T.epub", "cover.jpg"};
    auto result = match(spec, {"T.epub", "t.pdf", "U.mobi"});
    EXPECT_EQ(result.pair, (BookPair{"Titre", "Auteur"}));
    EXPECT_EQ(result.names, (std::set<std::string>{"T.epub", "t.pdf"}));
}

// With no book names in the manifest, a stem matches when its normalized form equals the title, or
// the title, " - " and one creator. Matches must come from exactly one stem, with each format only
// once. "Le Titre " and "Le Titre" normalize alike, so the two epubs clash, and so do .epub and
// .EPUB. The pair joins both creators as "Anne / Bob".
TEST_F(Companion, WithoutExplicitNamesTheTitleOrTitleAndAuthorMustMatchOneStem) {
    PackageSpec spec;
    spec.titles = {"Le Titre"};
    spec.creators = {"Anne", "Bob"};
    struct Case {
        std::vector<std::string> books;
        std::set<std::string> names;
    } cases[] = {
        {{"le titre.epub", "Autre.pdf"}, {"le titre.epub"}},
        {{"Le Titre - Bob.pdf"}, {"Le Titre - Bob.pdf"}},
        {{"Le  Titre - ANNE.mobi", "Le Titre - anne.azw3"}, {"Le  Titre - ANNE.mobi", "Le Titre - anne.azw3"}},
        {{"Le Titre.epub", "Le Titre - Anne.pdf"}, {}},  // two stems match
        {{"Le Titre - Carl.epub"}, {}},
        {{"Le Titre.epub", "Le Titre .epub"}, {}},  // one stem, the same format twice
        {{"Le Titre.epub", "Le Titre.EPUB"}, {}},
        {{}, {}},
    };
    // The pair is EMPTY whenever no name matched.
    for (const auto& c : cases) {
        auto result = match(spec, c.books);
        EXPECT_EQ(result.names, c.names) << (c.books.empty() ? "" : c.books.front());
        EXPECT_EQ(result.pair, c.names.empty() ? EMPTY : (BookPair{"Le Titre", "Anne / Bob"}));
    }
}

// With no title, neither an empty stem nor " - Anne" may match.
TEST_F(Companion, AnUntitledCompanionMatchesNothingByName) {
    PackageSpec spec;
    spec.titles = {};
    spec.creators = {"Anne"};
    auto result = match(spec, {".epub", " - Anne.epub"});
    EXPECT_TRUE(result.names.empty());
    EXPECT_EQ(result.pair, EMPTY);
}

// A root that is not `package` (in the OPF namespace or with no namespace) gives
// "paquet_opf_introuvable". DTD and size failures pass through unchanged, malformed XML gives an
// empty key and `<package/>` succeeds. A missing file throws OsError, not a metadata failure.
TEST_F(Companion, UnusableDocumentsFailAndOperatingSystemFailuresPassThrough) {
    auto failure_of = [&](const std::string& bytes) {
        write_file(opf, bytes);
        return metadata_failure([&] { companion_metadata(opf, {"T.epub"}); });
    };
    EXPECT_EQ(failure_of("<metadata/>"), "paquet_opf_introuvable");
    EXPECT_EQ(failure_of("<x:package xmlns:x='urn:other'/>"), "paquet_opf_introuvable");
    EXPECT_EQ(failure_of("<!DOCTYPE package><package/>"), "declaration_dtd_ignoree");
    EXPECT_EQ(failure_of("<package>"), "");
    // "<package>" and "</package>" add 19 bytes to the XML_LIMIT spaces, putting the file 19 bytes
    // over the limit.
    EXPECT_EQ(failure_of("<package>" + std::string(XML_LIMIT, ' ') + "</package>"), "metadonnees_xml_trop_volumineuses");
    EXPECT_EQ(failure_of("<package/>"), "<no failure>");
    EXPECT_THROW(companion_metadata(dir / "missing.opf", {"T.epub"}), OsError);
}
