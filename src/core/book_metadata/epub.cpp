// EPUB archives through libzip: the central directory gives every member's size before anything is
// inflated, and members are read one at a time, each bounded.
#include <zip.h>

#include <algorithm>

#include "core/book_metadata/book_metadata.hpp"
#include "core/book_metadata/files.hpp"
#include "core/failures.hpp"

namespace ombrelis {

namespace {

std::string zip_text(zip_error_t* error) { return zip_error_strerror(error); }

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The package path must name a member plainly: no empty, "." or ".." piece (so no leading,
// trailing or doubled slash), no drive or scheme colon, no backslash.
bool is_plain_member_path(std::string_view path) {
    if (path.find(':') != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        auto piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The most entries that any end-of-central-directory record of the archive claims, its 64-bit form
// included. Every candidate record in the tail counts, since which one the ZIP reader settles on
// is its own affair. The reader builds a record for each entry before anything is checked.
std::uint64_t claimed_entries(std::FILE* file, std::uint64_t size, const std::filesystem::path& path) {
    // The record is 22 bytes and ends with a comment of at most 65535.
    constexpr std::uint64_t TAIL = 22 + 65535;
    std::uint64_t start = size > TAIL ? size - TAIL : 0;
    auto seek = [&](std::uint64_t offset) {
        if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return false;
        return true;
    };
    if (!seek(start)) return 0;
    std::string tail = book_files::read_at_most(file, size - start, path);
    std::uint64_t most = 0;
    for (auto at = tail.rfind("PK\x05\x06"); at != std::string::npos; at = at == 0 ? std::string::npos : tail.rfind("PK\x05\x06", at - 1)) {
        if (tail.size() - at < 22) continue;
        std::uint64_t entries = std::max(little_endian(tail, at + 8, 2), little_endian(tail, at + 10, 2));
        most = std::max(most, entries);
        // A 64-bit record, when its locator stands just before: its counts are eight bytes wide.
        if (at < 20 || tail.compare(at - 20, 4, "PK\x06\x07") != 0) continue;
        std::uint64_t record = little_endian(tail, at - 20 + 8, 8);
        if (record > size - 56 || !seek(record)) continue;
        std::string header = book_files::read_at_most(file, 56, path);
        if (header.size() == 56 && header.compare(0, 4, "PK\x06\x06") == 0)
            most = std::max({most, little_endian(header, 24, 8), little_endian(header, 32, 8)});
    }
    std::rewind(file);
    return most;
}

}  // namespace

EpubArchive::EpubArchive(const std::filesystem::path& path, const BookOpener& opener) {
    auto file = book_files::open(path, opener);
    auto size = book_files::size_of(file.get(), path);
    if (size > EPUB_LIMIT) throw MetadataError(msg("epub_trop_volumineux_pour_lextraction"));
    if (auto entries = claimed_entries(file.get(), size, path); entries > EPUB_ENTRY_LIMIT)
        throw MetadataError("central directory of " + std::to_string(entries) + " entries, more than " +
                            std::to_string(EPUB_ENTRY_LIMIT));
    zip_error_t error;
    zip_error_init(&error);
    // The source takes the FILE and closes it, also when opening the archive fails.
    zip_source_t* source = zip_source_filep_create(file.get(), 0, -1, &error);
    if (!source) {
        std::string text = zip_text(&error);
        zip_error_fini(&error);
        throw MetadataError(text);
    }
    file.release();
    archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive_) {
        std::string text = zip_text(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        throw MetadataError(text);
    }
    zip_error_fini(&error);
}

EpubArchive::~EpubArchive() {
    if (archive_) zip_discard(archive_);
}

std::uint64_t EpubArchive::member_size(std::string_view name) const {
    std::string member(name);
    zip_stat_t status;
    zip_stat_init(&status);
    if (zip_stat(archive_, member.c_str(), 0, &status) != 0)
        throw MetadataError(member + ": " + zip_text(zip_get_error(archive_)));
    if (!(status.valid & ZIP_STAT_SIZE)) throw MetadataError(member + ": size unknown");
    return status.size;
}

std::optional<std::string> EpubArchive::read_member(std::string_view name, std::size_t limit) const {
    std::string member(name);
    if (member_size(name) > limit) return std::nullopt;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen(archive_, member.c_str(), 0));
    if (!file) throw MetadataError(member + ": " + zip_text(zip_get_error(archive_)));
    std::string bytes;
    char buffer[65536];
    // One byte past the limit tells a member whose directory entry lied about its size.
    while (bytes.size() <= limit) {
        auto want = std::min<std::size_t>(sizeof buffer, limit + 1 - bytes.size());
        zip_int64_t got = zip_fread(file.get(), buffer, want);
        if (got < 0) throw MetadataError(member + ": " + zip_file_strerror(file.get()));
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    if (bytes.size() > limit) return std::nullopt;
    return bytes;
}

XmlDocument EpubArchive::read_member_xml(std::string_view name) const {
    auto bytes = read_member(name, XML_LIMIT);
    if (!bytes) throw MetadataError(msg("metadonnees_xml_trop_volumineuses"));
    return parse_xml(*bytes);
}

EpubPackage epub_package(const EpubArchive& archive) {
    XmlDocument container = archive.read_member_xml("META-INF/container.xml");
    std::optional<XmlElement> rootfile;
    auto root = container.root();
    if (root.is(PACKAGE_NS, "rootfile")) {
        rootfile = root;
    } else {
        for (const auto& element : root.descendants()) {
            if (element.is(PACKAGE_NS, "rootfile")) {
                rootfile = element;
                break;
            }
        }
    }
    if (!rootfile) throw MetadataError(msg("paquet_epub_introuvable"));
    auto path = rootfile->attribute("full-path");
    if (!path) throw MetadataError(std::string("META-INF/container.xml: rootfile without full-path"));
    if (!is_plain_member_path(*path)) throw MetadataError(msg("reference_de_paquet_epub_non_locale"));
    XmlDocument package = archive.read_member_xml(*path);
    return EpubPackage{std::move(*path), std::move(package)};
}

BookPair epub_metadata(const std::filesystem::path& path, const BookOpener& opener) {
    return book_files::contained([&] {
        EpubArchive archive(path, opener);
        return opf_fields(epub_package(archive).document);
    });
}

}  // namespace ombrelis
