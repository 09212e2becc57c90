/*
 * Parses /proc/self/mountinfo text into MountEntry records and answers which mount holds a path
 * and whether a mount is a network file system. parse_mountinfo splits the text into lines and
 * each line into fields with fields_of. It then finds the "-" after the optional fields, reads
 * major:minor with parse_number and decodes octal escapes with unescape. mount_holding scans every
 * entry with holds, and is_network_file_system looks only at the type and source of one entry.
 */
#include "core/windows/mountinfo.hpp"

#include <charconv>

namespace ombrelis {

namespace {

// Decodes a backslash followed by exactly three octal digits, the first at most 3 so the value
// fits in a byte: "a\040b" gives "a b". Any other backslash is copied as it is.
std::string unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Runs of spaces separate the fields and no field is empty, so leading, trailing or doubled spaces
// add nothing.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// Succeeds only when the whole text is a decimal number that fits in unsigned; "8x" or an empty
// text fail.
bool parse_number(std::string_view text, unsigned& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Whether `path` is `mount` or lies below it.
bool holds(std::string_view mount, std::string_view path) {
    // The root mount holds every absolute path. Any other mount must be a prefix of the path
    // followed by '/' or the end, so /mnt holds /mnt/a but not /mntx.
    if (mount == "/") return !path.empty() && path.front() == '/';
    if (path.substr(0, mount.size()) != mount) return false;
    return path.size() == mount.size() || path[mount.size()] == '/';
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::vector<std::string_view> f = fields_of(text.substr(start, end - start));
        start = end + 1;
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        // The search for the separator starts after the six fixed fields. The type and source must
        // follow it, so with the dash at 7 a line needs at least ten fields; a line without a dash
        // is skipped too.
        if (dash + 2 >= f.size()) continue;
        MountEntry entry;
        std::string_view device = f[2];
        std::size_t colon = device.find(':');
        // A device field without a colon, or with a non-number on either side, skips the line.
        if (colon == std::string_view::npos || !parse_number(device.substr(0, colon), entry.major) ||
            !parse_number(device.substr(colon + 1), entry.minor))
            continue;
        entry.root = unescape(f[3]);
        entry.mount_point = unescape(f[4]);
        entry.fs_type = unescape(f[dash + 1]);
        entry.source = unescape(f[dash + 2]);
        // Only entries with an absolute mount point are kept.
        if (entry.mount_point.empty() || entry.mount_point.front() != '/') continue;
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

const MountEntry* mount_holding(const std::vector<MountEntry>& mounts, std::string_view path) {
    const MountEntry* best = nullptr;
    // With >=, a later entry whose mount point is as long as the best so far replaces it, so the
    // last listed of equal mount points wins.
    for (const auto& mount : mounts)
        if (holds(mount.mount_point, path) && (!best || mount.mount_point.size() >= best->mount_point.size()))
            best = &mount;
    return best;
}

bool is_network_file_system(const MountEntry& mount) {
    static constexpr std::string_view NETWORK[] = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "lustre", "davfs", "sshfs", "fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.curlftpfs", "fuse.gvfsd-fuse",
        "fuse.glusterfs", "fuse.davfs2", "fuse.smbnetfs"};
    // Exact type names are matched first: "fuse.sshfs" is found in the list directly.
    for (std::string_view type : NETWORK)
        if (mount.fs_type == type) return true;
    // Other FUSE file systems whose source names a remote place ("user@host:/path", "//server/share").
    if (mount.fs_type.rfind("fuse.", 0) == 0 || mount.fs_type == "fuse")
        return mount.source.find(':') != std::string::npos || mount.source.rfind("//", 0) == 0;
    // A type that is neither listed nor FUSE, such as "ext4" or "tmpfs", is taken as local.
    return false;
}

}  // namespace ombrelis
