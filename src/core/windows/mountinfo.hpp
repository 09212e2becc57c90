#pragma once
// The lines of Linux's /proc/self/mountinfo, parsed without touching the system, so the parsing
// can be checked on sample text anywhere.
#include <string>
#include <string_view>
#include <vector>

namespace ombrelis {

struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;         // the folder of the file system shown at the mount point
    std::string mount_point;  // absolute
    std::string fs_type;      // "ext4", "nfs4", "fuse.sshfs", ...
    std::string source;       // "/dev/sda1", "server:/export", ...
};

// The entries in file order (later mounts last); malformed lines are skipped. Octal escapes
// ("\040" for a space) are decoded.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The mount holding an absolute path: the longest mount point that contains it, component by
// component; among equal mount points the last listed (it hides the others). Null when none.
const MountEntry* mount_holding(const std::vector<MountEntry>& mounts, std::string_view path);

// File systems reached over a network, which get no volume identity.
bool is_network_file_system(const MountEntry& mount);

}  // namespace ombrelis
