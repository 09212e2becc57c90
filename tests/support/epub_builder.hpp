#pragma once
// EPUB archives built at run time with libzip, sound or deliberately broken.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ombrelis::testing {

// A package document ("content.opf" or a companion "metadata.opf") with the given Dublin Core
// titles and creators, and manifest items with the given hrefs.
struct PackageSpec {
    int version = 3;  // 2 or 3
    std::vector<std::string> titles{"Title"};
    std::vector<std::string> creators{"Author"};
    std::vector<std::string> manifest{};  // hrefs of manifest items
    std::string before_root{};            // written between the XML declaration and the root
};
std::string package_xml(const PackageSpec& spec);
// A container document naming one package path.
std::string container_xml(const std::string& package_path);
// Escapes & < > " for XML text and attributes.
std::string xml_escaped(const std::string& text);

struct EpubSpec {
    PackageSpec package{};
    std::string package_path = "OEBPS/content.opf";
    std::optional<std::string> container{};     // replaces the generated container document
    std::optional<std::string> package_text{};  // replaces the generated package document
    bool with_package = true;                 // false: the container names a missing member
    std::optional<std::pair<std::string, std::string>> cover{};  // member name and bytes
    std::vector<std::pair<std::string, std::string>> members{};  // further members (name, bytes), stored
    // The central directory claims this decompressed size for the package member (the local header
    // and data stay true), as a hostile archive would.
    std::optional<std::uint32_t> claimed_package_size{};
    std::uint64_t empty_members = 0;  // more members, empty, stored: a long central directory
};
void write_epub(const std::filesystem::path& path, const EpubSpec& spec = {});

}  // namespace ombrelis::testing
