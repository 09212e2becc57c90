// Windows has no loop-mounted Linux file systems: every test that needs them skips with the
// reason below, and the same behaviours stay covered there by the scripted volumes.
#include "support/mounts.hpp"

#include <stdexcept>

namespace ombrelis::testing {

namespace fs = std::filesystem;

namespace {
[[noreturn]] void unavailable() { throw std::runtime_error(Mounts::why_not()); }
}  // namespace

std::string Mounts::why_not() { return "loop-mounted Linux file systems exist only on Linux"; }
bool Mounts::can_format(const std::string&) { return false; }
fs::path Mounts::image_of(const fs::path& folder) {
    return folder.parent_path() / (folder.filename().string() + ".ext4");
}
Mounts::~Mounts() = default;
void Mounts::ext4(const fs::path&) { unavailable(); }
void Mounts::image(const fs::path&, const fs::path&) { unavailable(); }
void Mounts::format(const fs::path&, const std::string&) { unavailable(); }
void Mounts::subvolume(const fs::path&) { unavailable(); }
void Mounts::image_on_new_device(const fs::path&, const fs::path&) { unavailable(); }
void Mounts::bind(const fs::path&, const fs::path&) { unavailable(); }
void Mounts::tmpfs(const fs::path&, const std::string&) { unavailable(); }
void Mounts::remount_read_only(const fs::path&) { unavailable(); }
void Mounts::unmount(const fs::path&) { unavailable(); }

}  // namespace ombrelis::testing
