/*
 * Identifies source folders by the volume that holds them and their path inside it, and checks
 * them again later. locate resolves a folder, asks the platform for its mount point and volume
 * name, and builds a Location whose scan_path reaches the folder through the volume. verify reruns
 * locate on the stored path and compares the result with the stored volume and relative path,
 * probing parent folders to tell an absent drive from a place now held by another volume.
 * verified_file walks a stored file path one component at a time under scan_path, refusing links
 * and mount crossings. The name helpers convert between native names and stored backslash names,
 * escaping Windows-reserved characters on other systems.
 */
#include "core/windows/volumes.hpp"

#include <optional>
#include <stdexcept>

namespace ombrelis {

namespace fs = std::filesystem;

// Splits on backslashes, dropping empty and "." components while keeping "..". For example
// "a\\.\\b\\" gives {"a","b"}, and "" gives nothing.
std::vector<std::string> stored_components(std::string_view stored) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The test is <= rather than < so that the segment after the last backslash is read; when
    // start equals the size, that segment is empty and dropped.
    while (start <= stored.size()) {
        std::size_t end = stored.find('\\', start);
        if (end == std::string_view::npos) end = stored.size();
        std::string_view part = stored.substr(start, end - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

// Joins non-empty components only as stored_components splits them; an empty vector gives "", not
// ".".
std::string join_stored(const std::vector<std::string>& components) {
    std::string out;
    for (const auto& part : components) {
        if (!out.empty()) out += '\\';
        out += part;
    }
    return out;
}

// Going through u8string makes the bytes read as UTF-8 whatever the narrow code page is.
fs::path from_utf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string utf8_of(const fs::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

#ifndef _WIN32
namespace {

constexpr std::string_view RESERVED = "\"*:<>?\\|";
// U+F000 to U+F07F in UTF-8: EF 80 80 to EF 81 BF.
constexpr unsigned char PRIVATE_LEAD = 0xEF;

// Byte 0 is not counted because it cannot occur in a name. Bytes of 0x80 and above never match, so
// multibyte UTF-8 passes through unchanged.
bool reserved(unsigned char c) { return (c >= 1 && c < 0x20) || RESERVED.find(static_cast<char>(c)) != std::string_view::npos; }

}  // namespace
#endif

std::string stored_name_of(const fs::path& native) {
#ifdef _WIN32
    return utf8_of(native);
#else
    return stored_name(native.native());  // already UTF-8 bytes: no conversion copy
#endif
}

std::string stored_name(std::string_view native) {
#ifdef _WIN32
    return std::string(native);
#else
    std::string out;
    out.reserve(native.size());
    for (char ch : native) {
        auto c = static_cast<unsigned char>(ch);
        if (!reserved(c)) {
            out += ch;
            continue;
        }
        // Encodes U+F000 plus the byte as three UTF-8 bytes. For ':' (0x3A) the code is 0xF03A,
        // giving EF, 0x80 | ((0xF03A >> 6) & 0x3F) = 0x80, and 0x80 | 0x3A = 0xBA. Since c is
        // below 0x80, the middle byte is always 0x80 or 0x81.
        unsigned code = 0xF000 + c;
        out += static_cast<char>(PRIVATE_LEAD);
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
#endif
}

std::string original_name(std::string_view stored) {
#ifdef _WIN32
    return std::string(stored);
#else
    std::string out;
    out.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // Requires two bytes after the lead. A sequence decodes only when its value maps back to a
        // reserved byte, so private-use characters that stored_name never produces, such as
        // U+F041, stay as they are.
        if (static_cast<unsigned char>(stored[i]) == PRIVATE_LEAD && i + 2 < stored.size()) {
            auto b1 = static_cast<unsigned char>(stored[i + 1]);
            auto b2 = static_cast<unsigned char>(stored[i + 2]);
            if ((b1 == 0x80 || b1 == 0x81) && (b2 & 0xC0) == 0x80) {
                // For EF 80 BA this gives (0 << 6) | 0x3A, which is ':'.
                unsigned c = (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu);  // U+F000 plus c, c below 0x80
                if (reserved(static_cast<unsigned char>(c))) {
                    out += static_cast<char>(c);
                    i += 2;
                    continue;
                }
            }
        }
        out += stored[i];
    }
    return out;
#endif
}

// Applies original_name to the whole path. The separators stay because a backslash byte is never
// the lead byte.
std::string shown_key(std::string_view stored) { return original_name(stored); }

fs::path native_relative(std::string_view stored) {
    fs::path out;
    // Each component is unescaped on its own and then appended, so an escaped backslash ends up
    // inside one native name instead of splitting it.
    for (const auto& part : stored_components(stored)) out /= from_utf8(original_name(part));
    return out;
}

bool is_reparse(const FileStatus& status) { return (status.attributes & FILE_ATTRIBUTE_REPARSE_POINT_BIT) != 0; }

namespace {

// Only ASCII letters are changed; any other byte is kept as it is.
std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The names of a native path, without root name, root folder or empty trailing element.
std::vector<std::string> native_names(const fs::path& path) {
    std::vector<std::string> names;
    // relative_path drops the root name and root folder. A trailing separator yields an empty
    // element, which is skipped.
    for (const auto& part : path.relative_path()) {
        std::string name = utf8_of(part);
        if (!name.empty() && name != ".") names.push_back(std::move(name));
    }
    return names;
}

// The resolved folder's backslash path inside its volume.
std::string relative_inside(const MountPoint& mount, const fs::path& resolved) {
    // Appends the resolved names below the mount folder's depth, escaped, to the components of
    // mount.inner. For example, a mount path /media/usb with inner "." and resolved
    // /media/usb/photos/2020 give "photos\\2020". With nothing left, the result is ".".
    std::vector<std::string> names = native_names(resolved);
    std::size_t skip = native_names(mount.path).size();
    std::vector<std::string> parts = stored_components(mount.inner);
    for (std::size_t i = skip; i < names.size(); ++i) parts.push_back(stored_name(names[i]));
    return parts.empty() ? std::string(".") : join_stored(parts);
}

}  // namespace

Location locate(const Platform& platform, const fs::path& folder) {
    fs::path resolved;
    try {
        resolved = platform.resolve(folder);
        // A path that resolves to something other than a folder is reported like a missing one.
        if (platform.status(resolved, true).type != FileType::folder)
            throw SourceProblem("offline", msg("le_dossier_source_est_introuvable"));
    } catch (const PlatformError& e) {
        // Not found is tested first: a drive letter that is not mounted ends here.
        switch (e.error_class()) {
        case ErrorClass::not_found:
            throw SourceProblem("offline", msg("le_dossier_source_est_introuvable"));
        case ErrorClass::unavailable:
            throw SourceProblem("offline", msg("le_volume_est_indisponible"));
        case ErrorClass::other:
            // Falls out of the switch to the generic "error" that carries the system's text.
            break;
        }
        throw SourceProblem("error", std::string(e.what()));
    }
    std::optional<MountPoint> mount = platform.mount_point(resolved);
    std::optional<std::string> name;
    if (mount) name = platform.volume_name(*mount);
    // No mount point, no name and an empty name all lead to "relocate".
    if (!name || name->empty()) throw SourceProblem("relocate", msg("volume_non_identifiable_relocalisez_la_source"));
    // Lower-cased so that comparisons with a stored volume ignore the case of ASCII letters.
    std::string volume = ascii_lower(*name);
    std::string relative = relative_inside(*mount, resolved);
    fs::path scan_path = platform.through_volume(volume, *mount, relative);
    return Location(std::move(resolved), std::move(volume), std::move(relative), std::move(scan_path));
}

Location locate(const fs::path& folder) { return locate(system_platform(), folder); }

namespace {

// Where the stored folder's volume was mounted: the stored path without the components that lie
// inside the volume.
fs::path stored_mount_folder(const fs::path& folder, const std::string& relative) {
    // Strips as many trailing components as the relative path has, stopping at the root.
    // E:\Photos\2020 with "Photos\\2020" gives E:\; with "." it stays the folder itself.
    fs::path mount = folder;
    for (std::size_t n = stored_components(relative).size(); n > 0 && mount.has_relative_path(); --n)
        mount = mount.parent_path();
    return mount;
}

// Whether the located folder's volume is mounted at the stored volume's mount folder or below it:
// only then does another volume hold the stored place. A mount point above it is the volume that
// holds the empty mount folder a removable drive left behind (a Linux mount folder, a Windows
// folder mount point), which says only that the drive is absent.
bool holds_stored_place(const Platform& platform, const Location& located, const fs::path& stored_mount) {
    std::optional<MountPoint> mount = platform.mount_point(located.path);
    if (!mount) return false;
    // A prefix test. Every non-empty element of stored_mount must equal the mount path's element
    // at the same place, and the mount path may go deeper. A stored /media/usb against a mount at
    // / fails when "media" meets the end of the mount path.
    auto m = mount->path.begin();
    for (auto s = stored_mount.begin(); s != stored_mount.end(); ++s, ++m) {
        if (s->empty()) continue;  // a trailing separator
        if (m == mount->path.end() || *m != *s) return false;
    }
    return true;
}

}  // namespace

Location verify(const Platform& platform, const fs::path& folder, const std::string& volume,
                const std::string& relative) {
    // Computed before the try because the catch needs it as well.
    const fs::path stored_mount = stored_mount_folder(folder, relative);
    std::optional<Location> located;
    try {
        located.emplace(locate(platform, folder));
    } catch (const SourceProblem& problem) {
        // Only "offline" is examined; "relocate" and "error" are rethrown unchanged.
        if (problem.state() != "offline") throw;
        // Why is it missing: the nearest parent that can be located tells whether the drive
        // letter or mount folder now belongs to another volume.
        bool other_volume = false;
        // The first parent that locates decides the answer. A parent failing with anything other
        // than "offline" ends the search with other_volume still false.
        for (fs::path current = folder; current.has_relative_path();) {
            fs::path parent = current.parent_path();
            // A path that is its own parent ends the walk.
            if (parent == current) break;
            current = parent;
            try {
                Location found = locate(platform, current);
                other_volume = found.volume != volume && holds_stored_place(platform, found, stored_mount);
                break;
            } catch (const SourceProblem& parent_problem) {
                if (parent_problem.state() != "offline") break;
            }
        }
        if (other_volume) throw SourceProblem("relocate", msg("le_volume_a_change_relocalisez_le_dossier"));
        // Rethrows the original "offline" problem.
        throw;
    }
    // The folder is found on another volume that does not hold the stored place, for example the
    // empty mount folder on the system volume. This counts as the drive being absent.
    if (located->volume != volume && !holds_stored_place(platform, *located, stored_mount))
        throw SourceProblem("offline", msg("le_dossier_source_est_introuvable"));
    // Reached when the volume matches but the inner path differs, or when another volume now holds
    // the stored place.
    if (located->volume != volume || located->relative != relative)
        throw SourceProblem("relocate", msg("la_source_a_change_relocalisez_le_dossier"));
    return *located;
}

Location verify(const fs::path& folder, const std::string& volume, const std::string& relative) {
    return verify(system_platform(), folder, volume, relative);
}

VerifiedFile verified_file(const Platform& platform, const fs::path& folder, const std::string& volume,
                           const std::string& relative, const std::string& file) {
    std::vector<std::string> parts = stored_components(file);
    // An empty, "", or "." file path is a caller error rather than a state of the source.
    if (parts.empty()) throw std::invalid_argument("verified_file needs a file path inside the root");
    Location root = verify(platform, folder, volume, relative);
    fs::path path = root.scan_path();
    // The root's serial is the baseline that crosses_mount compares each component against.
    const std::uint64_t root_volume = platform.status(path, false).volume_serial;
    FileStatus status;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // ".." would leave the root: such a path cannot name a catalogued file.
        if (parts[i] == "..") throw SourceProblem("missing", msg("le_fichier_a_disparu_depuis_le_dernier"));
        path /= from_utf8(original_name(parts[i]));
        try {
            // Every component is read on its own, so a link anywhere along the chain is seen, not
            // only at the end.
            status = platform.status(path, false);
        } catch (const PlatformError& e) {
            if (e.error_class() == ErrorClass::not_found)
                throw SourceProblem("missing", msg("le_fichier_a_disparu_depuis_le_dernier"));
            // Failures other than "not found" propagate as PlatformError.
            throw;
        }
        // A file system mounted on the way (a bind mount of the same one included) shows another
        // volume's files under the catalogued names: refused like a link.
        if (is_reparse(status) || crosses_mount(status, root_volume))
            throw SourceProblem("error", msg("le_chemin_passe_desormais_par_un_lien"));
        // Every component except the last must be a folder.
        if (i + 1 < parts.size() && status.type != FileType::folder)
            throw SourceProblem("missing", msg("le_fichier_a_disparu_depuis_le_dernier"));
    }
    // A final component that is a folder or any other non-regular type gets its own "missing"
    // message.
    if (status.type != FileType::regular) throw SourceProblem("missing", msg("le_chemin_ne_designe_plus_un_fichier"));
    return VerifiedFile{std::move(root), std::move(path), status};
}

VerifiedFile verified_file(const fs::path& folder, const std::string& volume, const std::string& relative,
                           const std::string& file) {
    return verified_file(system_platform(), folder, volume, relative, file);
}

fs::path explorer_target(const Platform& platform, const fs::path& folder, const std::string& volume,
                         const std::string& relative, const std::string& file) {
    // Called only for its checks, which throw before any path is built. The result is then rebuilt
    // under root.path, the native form the user knows, rather than under scan_path.
    verified_file(platform, folder, volume, relative, file);
    Location root = verify(platform, folder, volume, relative);
    // native_relative undoes the name escaping, so the path holds the names as they are on disk.
    return root.path / native_relative(file);
}

fs::path explorer_target(const fs::path& folder, const std::string& volume, const std::string& relative,
                         const std::string& file) {
    return explorer_target(system_platform(), folder, volume, relative, file);
}

bool select_in_explorer(const Platform& platform, const fs::path& path) { return platform.show_in_folder(path); }

bool select_in_explorer(const fs::path& path) { return select_in_explorer(system_platform(), path); }

}  // namespace ombrelis
