// The cover declared inside an EPUB's package document, and references that must stay inside the
// archive.
#include <exception>

#include "core/book_metadata/book_metadata.hpp"
#include "core/book_metadata/uri.hpp"
#include "core/covers/covers.hpp"

namespace ombrelis {

// Resolves the href against the package document's folder by splitting both at slashes and folding
// "." and ".." as it goes; e.g. package "OEBPS/content.opf" with href "../images/c.jpg" gives
// OEBPS, which ".." removes, then images and c.jpg: "images/c.jpg".
std::optional<std::string> archive_reference(std::string_view package_path, std::string_view href) {
    std::optional<UriReference> reference = split_uri(href);
    // Only a bare relative reference is accepted: a scheme, an authority or a query would name
    // something other than an archive member.
    if (!reference || !reference->scheme.empty() || !reference->netloc.empty() || !reference->query.empty())
        return std::nullopt;
    std::string path = percent_decoded(reference->path);
    // These checks run after percent-decoding, so an encoded backslash, colon or NUL is refused as
    // well as a literal one, together with absolute paths.
    if (path.empty() || path.front() == '/' || path.find_first_of(std::string_view("\\:\0", 3)) != std::string::npos)
        return std::nullopt;

    std::vector<std::string> pieces;
    auto add = [&](std::string_view text, bool folder_only) {
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t slash = text.find('/', start);
            if (slash == std::string_view::npos) {
                // A package at the archive root adds no folder at all.
                if (folder_only) break;  // the package document's own name
                slash = text.size();
            }
            std::string_view piece = text.substr(start, slash - start);
            if (piece == "..") {
                // A ".." cancels the piece before it; with nothing before it, it climbs out.
                if (pieces.empty() || pieces.back() == "..") pieces.emplace_back("..");
                else pieces.pop_back();
            } else if (!piece.empty() && piece != ".") {
                pieces.emplace_back(piece);
            }
            start = slash + 1;
        }
    };
    // The package's folders go in first so that the href's leading ".." pieces can cancel them.
    add(package_path, true);
    add(path, false);
    // An empty result names no file (say "." from a root package); a leading ".." climbs above the
    // archive root.
    if (pieces.empty() || pieces.front() == "..") return std::nullopt;
    std::string member;
    for (const auto& piece : pieces) {
        if (!member.empty()) member += '/';
        member += piece;
    }
    return member;
}

namespace {

// The package's first child of that name, OPF-qualified ones before unqualified ones.
std::optional<XmlElement> package_child(const std::vector<XmlElement>& children, std::string_view name) {
    // Both passes scan all children, so an OPF-qualified match wins even when an unqualified one
    // comes earlier.
    for (std::string_view ns : {OPF, std::string_view()})
        for (const auto& child : children)
            if (child.is(ns, name)) return child;
    return std::nullopt;
}

// Splits on white space; runs of separators give empty pieces, which never equal a non-empty
// token, and an empty list holds nothing.
bool has_token(std::string_view list, std::string_view token) {
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find_first_of(" \t\r\n\f", start);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(start, end - start) == token) return true;
        start = end + 1;
    }
    return false;
}

// The hrefs of the declared cover items, in the order they are tried.
std::vector<std::string> declared_covers(const XmlDocument& package) {
    auto sections = package.root().children();
    std::vector<XmlElement> items;
    if (auto manifest = package_child(sections, "manifest")) {
        auto children = manifest->children();
        // Qualified items are listed before unqualified ones, and that order becomes the order in
        // which covers are tried.
        for (std::string_view ns : {OPF, std::string_view()})
            for (const auto& child : children)
                if (child.is(ns, "item")) items.push_back(child);
    }
    std::vector<std::string> hrefs;
    // An item without an href contributes an empty string, which archive_reference refuses later.
    for (const auto& item : items)
        if (has_token(item.attribute("properties").value_or(""), "cover-image"))
            hrefs.push_back(item.attribute("href").value_or(""));
    // The meta name="cover" form comes after the cover-image items; only the first such meta
    // counts, and its href may repeat one already listed.
    if (auto metadata = package_child(sections, "metadata")) {
        std::optional<XmlElement> cover;
        auto children = metadata->children();
        for (std::string_view ns : {OPF, std::string_view()}) {
            for (const auto& child : children)
                if (child.is(ns, "meta") && child.attribute("name") == "cover") {
                    cover = child;
                    break;
                }
            if (cover) break;
        }
        if (cover) {
            std::optional<std::string> id = cover->attribute("content");
            for (const auto& item : items)
                if (id && item.attribute("id") == id) hrefs.push_back(item.attribute("href").value_or(""));
        }
    }
    return hrefs;
}

}  // namespace

std::optional<std::string> epub_cover(const std::filesystem::path& path, Box box) {
    try {
        EpubArchive archive(path);
        EpubPackage package = epub_package(archive);
        std::vector<std::string> hrefs = declared_covers(package.document);
        // Bounds the work on a package that declares many cover items.
        if (hrefs.size() > COVER_ITEMS) hrefs.resize(COVER_ITEMS);
        for (const auto& href : hrefs) {
            std::optional<std::string> member = archive_reference(package.path, href);
            if (!member) continue;
            // Only MetadataError skips to the next item; any other exception leaves through the
            // outer handler and ends the search.
            try {
                std::optional<std::string> bytes = archive.read_member(*member, IMAGE_BYTES);
                // A member that yields no bytes is skipped the same way as an unreadable one.
                if (!bytes) continue;
                if (auto picture = thumbnail(*bytes, box)) return picture;
            } catch (const MetadataError&) {
                // A missing, encrypted or damaged member: the next item may do.
            }
        }
    } catch (const std::exception&) {
        // Unreadable, not a ZIP archive, no usable package, or out of memory: no picture.
    }
    return std::nullopt;
}

}  // namespace ombrelis
