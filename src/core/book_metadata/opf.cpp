// Package documents and companion "metadata.opf" files: title and author, the book files they name,
// and which book files of a folder a companion describes.
#include <algorithm>
#include <cctype>

#include "core/book_metadata/book_metadata.hpp"
#include "core/book_metadata/files.hpp"
#include "core/failures.hpp"
#include "core/text.hpp"

namespace ombrelis {

bool is_book_extension(std::string_view extension) {
    return std::find(BOOK_EXTENSIONS.begin(), BOOK_EXTENSIONS.end(), extension) != BOOK_EXTENSIONS.end();
}

namespace {

// Cleaned values, empty ones and exact repeats dropped, joined in document order.
std::string joined(const std::vector<std::string>& values) {
    std::vector<std::string> kept;
    for (const auto& value : values)
        if (!value.empty() && std::find(kept.begin(), kept.end(), value) == kept.end()) kept.push_back(value);
    std::string out;
    for (const auto& value : kept) {
        if (!out.empty()) out += " / ";
        out += value;
    }
    return clean(out);
}

bool is_package_element(const XmlElement& element, std::string_view name) {
    return element.is(OPF, name) || element.is("", name);
}

// A URI reference split into its parts; no value when it cannot be split.
struct UriReference {
    std::string scheme, netloc, path, query;
};

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

std::optional<UriReference> split_uri(std::string_view text) {
    std::string url;
    // Leading control characters and spaces are not part of a reference; tabs and line breaks
    // inside one are dropped.
    std::size_t begin = 0;
    while (begin < text.size() && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    for (char c : text.substr(begin))
        if (c != '\t' && c != '\r' && c != '\n') url.push_back(c);
    UriReference out;
    auto colon = url.find(':');
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0])) &&
        std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
        out.scheme = url.substr(0, colon);
        url.erase(0, colon + 1);
    }
    if (url.starts_with("//")) {
        auto end = url.find_first_of("/?#", 2);
        out.netloc = url.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        url.erase(0, end == std::string::npos ? url.size() : end);
        bool open = out.netloc.find('[') != std::string::npos;
        bool close = out.netloc.find(']') != std::string::npos;
        if (open != close) return std::nullopt;  // an unbalanced IPv6 literal
    }
    if (auto hash = url.find('#'); hash != std::string::npos) url.erase(hash);
    if (auto question = url.find('?'); question != std::string::npos) {
        out.query = url.substr(question + 1);
        url.erase(question);
    }
    out.path = std::move(url);
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-escapes decoded as UTF-8 bytes; a malformed escape stays as written.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The extension after the last dot, case-folded; empty without one.
std::string folded_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return fold(name.substr(dot + 1));
}

// The name without its last extension (a leading dot does not start one).
std::string_view stem_of(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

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
    std::vector<std::string> titles, creators;
    for (const auto& element : metadata->descendants()) {
        if (element.is(DC, "title")) titles.push_back(clean(element.text()));
        else if (element.is(DC, "creator")) creators.push_back(clean(element.text()));
    }
    return BookPair{joined(titles), joined(creators)};
}

std::set<std::string> explicit_names(const XmlDocument& package) {
    std::set<std::string> names;
    auto consider = [&](const XmlElement& element) {
        auto reference = split_uri(element.attribute("href").value_or(""));
        if (!reference || !reference->scheme.empty() || !reference->netloc.empty() || !reference->query.empty()) return;
        std::string name = percent_decoded(reference->path);
        if (name.starts_with("./")) name.erase(0, 2);
        if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos) return;
        if (!is_book_extension(folded_extension(name))) return;
        names.insert(normalized(name));
    };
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

CompanionMatch companion_metadata(const std::filesystem::path& companion, const std::vector<std::string>& book_names) {
    std::string bytes;
    {
        auto file = book_files::open(companion);
        bytes = book_files::read_at_most(file.get(), XML_LIMIT + 1, companion);
    }
    XmlDocument package = parse_xml(bytes);
    if (!is_package_element(package.root(), "package")) throw MetadataError(msg("paquet_opf_introuvable"));
    BookPair pair = opf_fields(package);
    std::set<std::string> named = explicit_names(package);

    std::vector<std::string> stems;
    stems.reserve(book_names.size());
    for (const auto& name : book_names) stems.push_back(normalized(stem_of(name)));

    std::set<std::string> matched;
    if (!named.empty()) {
        for (std::size_t i = 0; i < book_names.size(); ++i)
            if (named.count(normalized(book_names[i]))) matched.insert(stems[i]);
    } else {
        std::string title = normalized(pair.title);
        if (!title.empty()) {
            std::vector<std::string> authors;
            for (auto& author : split_authors(pair.author))
                if (!author.empty()) authors.push_back(title + " - " + author);
            for (const auto& stem : stems)
                if (stem == title || std::find(authors.begin(), authors.end(), stem) != authors.end()) matched.insert(stem);
        }
    }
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

}  // namespace ombrelis
