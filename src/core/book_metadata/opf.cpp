// Package documents and companion "metadata.opf" files: title and author, the book files they name,
// and which book files of a folder a companion describes.
#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "core/book_metadata/book_metadata.hpp"
#include "core/book_metadata/files.hpp"
#include "core/book_metadata/uri.hpp"
#include "core/failures.hpp"
#include "core/text.hpp"

namespace ombrelis {

// Exact comparison with each entry of BOOK_EXTENSIONS. The callers here pass the case-folded text
// after the last dot, without the dot.
bool is_book_extension(std::string_view extension) {
    return std::find(BOOK_EXTENSIONS.begin(), BOOK_EXTENSIONS.end(), extension) != BOOK_EXTENSIONS.end();
}

namespace {

// Takes the element either in the OPF namespace or with an empty namespace, so a package that
// leaves out the namespace still has its manifest, guide and package root found.
bool is_package_element(const XmlElement& element, std::string_view name) {
    return element.is(OPF, name) || element.is("", name);
}

// The extension after the last dot, case-folded; empty without one.
std::string folded_extension(std::string_view name) {
    // Examples: "Book.EPUB" gives fold("EPUB"), "README" gives empty, and "name." gives the fold
    // of an empty string.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return fold(name.substr(dot + 1));
}

// The name without its last extension (a leading dot does not start one).
std::string_view stem_of(std::string_view name) {
    auto dot = name.rfind('.');
    // Examples: "a.b.epub" gives "a.b". ".epub" and "notes" come back whole.
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// Splits on " / " and normalizes each piece. "A / B" gives two names and text without the
// separator gives one. An empty author gives a single empty string, which the caller skips.
std::vector<std::string> split_authors(std::string_view author) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto at = author.find(" / ", start);
        out.push_back(normalized(author.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
        if (at == std::string_view::npos) break;
        start = at + 3;
    }
    return out;
}

}  // namespace

// A namespaced metadata child wins even when an unnamespaced one comes before it. Only when there
// is none does the second loop accept the unnamespaced form.
BookPair opf_fields(const XmlDocument& package) {
    std::optional<XmlElement> metadata;
    auto children = package.root().children();
    for (const auto& child : children)
        if (child.is(OPF, "metadata")) {
            metadata = child;
            break;
        }
    if (!metadata)
        for (const auto& child : children)
            if (child.is("", "metadata")) {
                metadata = child;
                break;
            }
    if (!metadata) return EMPTY;
    // Element texts are kept cleaned by the reader; views of them are enough.
    std::vector<std::string_view> titles, creators;
    // Every dc:title and dc:creator anywhere under metadata counts, in document order, so several
    // titles or creators are joined into one field each.
    for (const auto& element : metadata->descendants()) {
        if (element.is(DC, "title")) titles.push_back(element.text());
        else if (element.is(DC, "creator")) creators.push_back(element.text());
    }
    return BookPair{joined(titles, true), joined(creators, true)};
}

std::set<std::string> explicit_names(const XmlDocument& package) {
    std::set<std::string> names;
    auto consider = [&](const XmlElement& element) {
        auto reference = split_uri(element.attribute("href").value_or(""));
        // Only relative references to plain paths are kept. Unparsable hrefs and any with a
        // scheme, host or query are dropped.
        if (!reference || !reference->scheme.empty() || !reference->netloc.empty() || !reference->query.empty()) return;
        std::string name = percent_decoded(reference->path);
        // "./Book.epub" becomes "Book.epub", so a name written relative to the current folder
        // still matches the folder listing.
        if (name.starts_with("./")) name.erase(0, 2);
        // The explicit length 4 keeps the NUL inside the view. The check runs after
        // percent-decoding, so "%2F" is refused like "/": only names in the companion's own folder
        // are taken.
        if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos) return;
        // Hrefs to content documents, images and the like are ignored; only book files count.
        if (!is_book_extension(folded_extension(name))) return;
        names.insert(normalized(name));
    };
    // Only direct children of the root are searched, and only their direct children: items of a
    // manifest and references of a guide.
    for (const auto& section : package.root().children()) {
        const char* wanted = is_package_element(section, "manifest") ? "item"
                             : is_package_element(section, "guide")  ? "reference"
                                                                     : nullptr;
        if (!wanted) continue;
        for (const auto& child : section.children())
            if (is_package_element(child, wanted)) consider(child);
    }
    return names;
}

namespace {

CompanionMatch match_companion(const std::filesystem::path& companion, const std::vector<std::string>& book_names,
                               const BookOpener& opener) {
    std::string bytes;
    {
        // The inner scope closes the file once its bytes are read, before the parsing and
        // matching.
        auto file = book_files::open(companion, opener);
        bytes = book_files::read_at_most(file.get(), XML_LIMIT + 1, companion);
    }
    XmlDocument package = parse_xml(bytes);
    if (!is_package_element(package.root(), "package")) throw MetadataError(msg("paquet_opf_introuvable"));
    BookPair pair = opf_fields(package);
    std::set<std::string> named = explicit_names(package);

    std::vector<std::string> stems;
    stems.reserve(book_names.size());
    // stems[i] is the normalized name of book_names[i] without its last extension; the two vectors
    // stay parallel by index.
    for (const auto& name : book_names) stems.push_back(normalized(stem_of(name)));

    std::set<std::string> matched;
    // When the package names any book file, those names alone decide, even if none is present in
    // the folder. The title-and-author rule below is used only when the package names none.
    if (!named.empty()) {
        for (std::size_t i = 0; i < book_names.size(); ++i)
            if (named.count(normalized(book_names[i]))) matched.insert(stems[i]);
    } else {
        std::string title = normalized(pair.title);
        if (!title.empty()) {
            std::unordered_set<std::string> authors;
            // A stem matches when it equals the title, or "title - author" for any single author.
            // For the title "T" and the author "A / B", the stems "T", "T - A" and "T - B" match.
            for (auto& author : split_authors(pair.author))
                if (!author.empty()) authors.insert(title + " - " + author);
            for (const auto& stem : stems)
                if (stem == title || authors.count(stem)) matched.insert(stem);
        }
    }
    // Matching is by stem, so "X.epub" and "X.pdf" count once. No matching stem, or two different
    // ones, gives an empty result.
    if (matched.size() != 1) return {};

    CompanionMatch out;
    std::set<std::string> extensions;
    for (std::size_t i = 0; i < book_names.size(); ++i) {
        if (stems[i] != *matched.begin()) continue;
        // Two files of one format for one book: which one is meant cannot be told.
        if (!extensions.insert(folded_extension(book_names[i])).second) return {};
        out.names.insert(book_names[i]);
    }
    out.pair = std::move(pair);
    return out;
}

}  // namespace

CompanionMatch companion_metadata(const std::filesystem::path& companion, const std::vector<std::string>& book_names,
                                  const BookOpener& opener) {
    // The matching runs inside book_files::contained, the same wrapper the PDF reading uses.
    return book_files::contained([&] { return match_companion(companion, book_names, opener); });
}

}  // namespace ombrelis
