/*
 * Builds EPUB archives for tests from an EpubSpec through libzip. The package and container XML
 * are generated from the spec unless it supplies their text. Entries are added in a fixed order:
 * mimetype first and uncompressed, then the container, the package, the cover, the extra members
 * and the empty members. After the archive is closed, the central directory entry of the package
 * can be patched to claim the size the spec gives.
 */
#include "support/epub_builder.hpp"

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/text.hpp"
#include "support/temp_dir.hpp"

namespace ombrelis::testing {

// Escapes & < > and the double quote, which is enough for text and for attributes in double
// quotes; apostrophes pass through unchanged.
std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string package_xml(const PackageSpec& spec) {
    // before_root goes between the XML declaration and the package element.
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + spec.before_root;
    // Version 2 gives "2.0"; any other value gives "3.0".
    out += "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"" + std::string(spec.version == 2 ? "2.0" : "3.0") +
           "\" unique-identifier=\"id\">\n";
    out += "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
    if (spec.version == 2) out += " xmlns:opf=\"http://www.idpf.org/2007/opf\"";
    out += ">\n    <dc:identifier id=\"id\">urn:uuid:00000000-0000-4000-8000-000000000000</dc:identifier>\n";
    for (const auto& title : spec.titles) out += "    <dc:title>" + xml_escaped(title) + "</dc:title>\n";
    for (const auto& creator : spec.creators) {
        // Only version 2 adds opf:role, which is why the opf namespace is declared on metadata for
        // that version alone.
        out += spec.version == 2 ? "    <dc:creator opf:role=\"aut\">" : "    <dc:creator>";
        out += xml_escaped(creator) + "</dc:creator>\n";
    }
    out += "    <dc:language>fr</dc:language>\n  </metadata>\n  <manifest>\n";
    int n = 0;
    // Items get the ids i0, i1, … in manifest order, each with a generic media type; the spine
    // stays empty.
    for (const auto& href : spec.manifest)
        out += "    <item id=\"i" + std::to_string(n++) + "\" href=\"" + xml_escaped(href) +
               "\" media-type=\"application/octet-stream\"/>\n";
    out += "  </manifest>\n  <spine/>\n</package>\n";
    return out;
}

std::string container_xml(const std::string& package_path) {
    return "<?xml version=\"1.0\"?>\n"
           "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
           "  <rootfiles>\n"
           "    <rootfile full-path=\"" +
           xml_escaped(package_path) +
           "\" media-type=\"application/oebps-package+xml\"/>\n"
           "  </rootfiles>\n"
           "</container>\n";
}

namespace {

// Empty bytes use a zero-length source with no buffer; non-empty bytes replace it with a malloc'd
// copy that libzip frees itself, as its last argument asks.
void add(zip_t* archive, const std::string& name, const std::string& bytes, bool store) {
    // libzip copies nothing until it writes, so the buffer is copied into the source here.
    zip_source_t* source = zip_source_buffer(archive, nullptr, 0, 0);
    if (!bytes.empty()) {
        zip_source_free(source);
        void* copy = std::malloc(bytes.size());
        std::memcpy(copy, bytes.data(), bytes.size());
        source = zip_source_buffer(archive, copy, bytes.size(), 1);
    }
    if (!source) throw std::runtime_error("zip_source_buffer failed");
    zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // When the add fails, libzip has not taken the source, so it is freed here.
        zip_source_free(source);
        throw std::runtime_error(std::string("zip_file_add: ") + zip_strerror(archive));
    }
    if (store) zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
}

// Rewrites the uncompressed size of one central directory entry.
void claim_size(const std::filesystem::path& path, const std::string& member, std::uint32_t size) {
    std::string bytes = read_file(path);
    const std::string signature("PK\x01\x02", 4);
    // In a zip central directory header, bytes 28–29 hold the little-endian name length, the name
    // starts at byte 46, and bytes 24–27 hold the uncompressed size. Only the first entry with a
    // matching name is patched.
    for (auto at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
        auto name_length = static_cast<unsigned char>(bytes[at + 28]) | static_cast<unsigned char>(bytes[at + 29]) << 8;
        if (bytes.compare(at + 46, static_cast<std::size_t>(name_length), member) != 0) continue;
        for (int i = 0; i < 4; ++i) bytes[at + 24 + static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xff);
        write_file(path, bytes);
        return;
    }
    throw std::runtime_error("no central directory entry for " + member);
}

}  // namespace

void write_epub(const std::filesystem::path& path, const EpubSpec& spec) {
    std::filesystem::create_directories(path.parent_path());
    int error = 0;
    // libzip and qpdf take UTF-8 names on every system (path::c_str() is wide on Windows).
    zip_t* archive = zip_open(path_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed: " + std::to_string(error));
    // mimetype is added first and stored uncompressed, as the EPUB container format expects.
    add(archive, "mimetype", "application/epub+zip", true);
    add(archive, "META-INF/container.xml", spec.container.value_or(container_xml(spec.package_path)), false);
    // With with_package false the container still names package_path, which then points at no
    // entry.
    if (spec.with_package)
        add(archive, spec.package_path, spec.package_text.value_or(package_xml(spec.package)), false);
    if (spec.cover) add(archive, spec.cover->first, spec.cover->second, true);
    for (const auto& [name, bytes] : spec.members) add(archive, name, bytes, true);
    // Empty entries are named x/0, x/1, … up to empty_members.
    for (std::uint64_t i = 0; i < spec.empty_members; ++i) add(archive, "x/" + std::to_string(i), "", true);
    // The archive is written only on close; on failure, zip_discard releases it.
    if (zip_close(archive) != 0) {
        std::string text = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("zip_close: " + text);
    }
    // The patch runs after close, because the central directory exists in the file only from that
    // point.
    if (spec.claimed_package_size) claim_size(path, spec.package_path, *spec.claimed_package_size);
}

}  // namespace ombrelis::testing
