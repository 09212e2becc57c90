/*
 * Implements a Platform over a real temporary folder: each volume is a folder under base/volumes,
 * mount points are entries in a map keyed by normalised path, and scripted error numbers sit in
 * maps keyed the same way. Each public call takes the one mutex, maps the path through real() to
 * its place on disk (throwing any scripted failure first), hands the work to system_platform(),
 * then rewrites the answer: resolve maps the disk path back to a mount point, and status stamps
 * the volume's serial and mount-root flag. Folder wraps a real open folder so that later listings
 * and opens hit the same script. The private helpers expect the caller to hold the mutex.
 */
#include "support/fake_volumes.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/windows/volumes.hpp"

namespace ombrelis::testing {

namespace fs = std::filesystem;

namespace {

// Drops a trailing separator after lexical normalisation, so "x/y/" and "x/y" key the same map
// entry; a bare root such as "/" has no relative part and keeps its form.
fs::path normal(const fs::path& path) {
    fs::path out = path.lexically_normal();
    if (out.has_relative_path() && out.filename().empty()) out = out.parent_path();
    return out;
}

// Whether `path` is `base` or lies below it, component by component.
bool inside(const fs::path& path, const fs::path& base) {
    // Both iterators advance together; a path shorter than base runs out first and fails, and
    // components compare exactly, with case.
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p)
        if (p == path.end() || *p != *b) return false;
    return true;
}

// The message is "path: strerror text", and the errno travels with its errno_class.
[[noreturn]] void fail(const fs::path& path, int error) {
    throw PlatformError(path.string() + ": " + std::strerror(error), error, errno_class(error));
}

}  // namespace

// The volumes folder is created first because canonical needs an existing path.
FakeVolumes::FakeVolumes(fs::path base) {
    fs::create_directories(base / "volumes");
    // Resolved paths must fall under the volumes' folders, so no link may lead to them.
    base_ = fs::canonical(base);
}

std::string FakeVolumes::add_volume(bool network) {
    std::lock_guard lock(mutex_);
    // Numbers start at 1 and follow the count, and volumes_ only grows here, so each volume's
    // name, folder "vN" and serial differ.
    std::size_t n = volumes_.size() + 1;
    char name[80];
    // For n = 1 the two hex fields read 00000001 and 00000000ABCD.
    std::snprintf(name, sizeof name, "\\\\?\\Volume{%08zX-FA4E-4000-8000-%012zX}\\", n, n * 0xABCD);
    Volume volume{name, base_ / "volumes" / ("v" + std::to_string(n)), network, 0x1000 + n};
    fs::create_directories(volume.contents);
    volumes_.push_back(volume);
    // volume_of compares case-insensitively, so callers may pass this lower-case name or the
    // stored upper-case one.
    std::string lower = volume.name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Linear scan with an ASCII case-insensitive comparison of whole names; an unknown name throws
// invalid_argument. The reference points into volumes_ and lasts only until add_volume grows the
// vector.
const FakeVolumes::Volume& FakeVolumes::volume_of(const std::string& volume) const {
    for (const auto& v : volumes_) {
        if (v.name.size() != volume.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < volume.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(v.name[i])) == std::tolower(static_cast<unsigned char>(volume[i]));
        if (same) return v;
    }
    throw std::invalid_argument("no such fake volume: " + volume);
}

fs::path FakeVolumes::contents(const std::string& volume) const {
    std::lock_guard lock(mutex_);
    return volume_of(volume).contents;
}

fs::path FakeVolumes::drive(std::string_view letter) const {
#ifdef _WIN32
    // There "E:" is a drive of its own, which `/` would put in place of the whole path.
    return base_ / "mounts" / std::string(letter);
#else
    // The letter and colon form one component, so drive("E") is base/mounts/E:.
    return base_ / "mounts" / (std::string(letter) + ":");
#endif
}

void FakeVolumes::mount(const fs::path& point, const std::string& volume) {
    std::lock_guard lock(mutex_);
    const Volume& v = volume_of(volume);
    // Stores an index, derived from the element's address, rather than a pointer, because
    // push_back in add_volume may move the elements.
    mounts_[normal(point)] = static_cast<std::size_t>(&v - volumes_.data());
}

void FakeVolumes::unmount(const fs::path& point) {
    std::lock_guard lock(mutex_);
    mounts_.erase(normal(point));
}

// Error 0 clears the entry; keys are normalised so that real() finds them.
void FakeVolumes::answer(const fs::path& path, int error) {
    std::lock_guard lock(mutex_);
    if (error == 0)
        errors_.erase(normal(path));
    else
        errors_[normal(path)] = error;
}

std::vector<fs::path> FakeVolumes::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

void FakeVolumes::answer_show(int error) {
    std::lock_guard lock(mutex_);
    show_error_ = error;
}

// Picks the deepest mount point containing the path, counted in components: with points at
// mounts/E: and mounts/E:/cards, the path mounts/E:/cards/a is held by the second.
const fs::path* FakeVolumes::holding(const fs::path& path) const {
    const fs::path* best = nullptr;
    for (const auto& [point, index] : mounts_)
        if (inside(path, point) && (!best || std::distance(point.begin(), point.end()) >
                                                 std::distance(best->begin(), best->end())))
            best = &point;
    return best;
}

// Scripted errors are checked on the given path and again on its disk path, so a failure can be
// set on either spelling.
FakeVolumes::Real FakeVolumes::real(const fs::path& given) const {
    fs::path path = normal(given);
    for (const auto& [where, error] : errors_)
        if (inside(path, where)) fail(path, error);
    if (const fs::path* point = holding(path)) {
        const Volume& volume = volumes_[mounts_.at(*point)];
        fs::path rest = path.lexically_relative(*point);
        // The mount point itself gives a rest of ".", which maps to the contents folder rather
        // than contents/".".
        fs::path on_disk = rest == "." ? volume.contents : volume.contents / rest;
        for (const auto& [where, error] : errors_)
            if (inside(on_disk, where)) fail(path, error);
        return {on_disk, &volume};
    }
    // A path given directly under contents counts only while its volume is mounted somewhere; a
    // path under neither a mount point nor any contents fails with ENOENT.
    for (const auto& volume : volumes_) {
        if (!inside(path, volume.contents)) continue;
        // Reached through the volume itself: it must be plugged in somewhere.
        bool mounted = false;
        for (const auto& [point, index] : mounts_) mounted = mounted || &volumes_[index] == &volume;
        if (!mounted) fail(path, ENOENT);
        return {path, &volume};
    }
    fail(path, ENOENT);
}

fs::path FakeVolumes::resolve(const fs::path& path) const {
    std::lock_guard lock(mutex_);
    fs::path start = normal(path);
    Real where = real(start);
    // Links are followed on the real disk, so the result is a contents path that must be mapped
    // back.
    fs::path resolved = system_platform().resolve(where.path);
    // Back from the disk to the mount point the volume is reached through.
    for (const auto& volume : volumes_) {
        if (!inside(resolved, volume.contents)) continue;
        fs::path rest = resolved.lexically_relative(volume.contents);
        const fs::path* through = nullptr;
        // Prefers the mount point the caller came through, so a volume mounted at two places
        // resolves under the one that was asked for; otherwise it takes the first of the volume's
        // mount points in map order.
        if (const fs::path* point = holding(start); point && &volumes_[mounts_.at(*point)] == &volume) through = point;
        for (const auto& [point, index] : mounts_)
            if (!through && &volumes_[index] == &volume) through = &point;
        if (!through) fail(path, ENOENT);
        return rest == "." ? *through : *through / rest;
    }
    // A resolved path outside every volume's contents is returned unchanged.
    return resolved;
}

// A folder of volume A is marked as a mount root when some mount point P of A, joined with the
// folder's path inside A, is itself a mount point. Example: A at mounts/E: and B at
// mounts/E:/cards make contents_A/cards a mount root, while A's own root (rest ".") never is.
FileStatus FakeVolumes::scripted(FileStatus status, const Real& where) const {
    status.volume_serial = where.volume->serial;
    if (status.type != FileType::folder) return status;
    for (const auto& [point, index] : mounts_) {
        if (&volumes_[index] != where.volume || !inside(where.path, where.volume->contents)) continue;
        fs::path rest = where.path.lexically_relative(where.volume->contents);
        if (rest != "." && mounts_.count(normal(point / rest))) status.mount_root = true;
    }
    return status;
}

FileStatus FakeVolumes::status(const fs::path& path, bool follow_links) const {
    std::lock_guard lock(mutex_);
    Real where = real(path);
    return scripted(system_platform().status(where.path, follow_links), where);
}

// A real open folder under the script: its failures, listing refusals, serials and mounts.
class FakeVolumes::Folder final : public OpenFolder {
public:
    Folder(const FakeVolumes& fake, fs::path path, std::unique_ptr<OpenFolder> real)
        : fake_(fake), path_(std::move(path)), real_(std::move(real)) {}

    const fs::path& path() const override { return path_; }

    std::vector<fs::path> list() const override {
        std::lock_guard lock(fake_.mutex_);
        // Called only for its throws, so scripted errors and unmounting also reach folders that
        // are already open.
        fake_.real(path_);
        for (const auto& [refused, error] : fake_.listing_errors_)
            if (normal(path_) == refused) fail(path_, error);
        return real_->list();
    }

    FileStatus status(const fs::path& name) const override {
        std::lock_guard lock(fake_.mutex_);
        Real where = fake_.real(path_ / name);
        return fake_.scripted(real_->status(name), where);
    }

    std::unique_ptr<OpenFolder> open_folder(const fs::path& name, const FileStatus& seen) const override {
        std::lock_guard lock(fake_.mutex_);
        fake_.real(path_ / name);
        return std::make_unique<Folder>(fake_, path_ / name, real_->open_folder(name, on_disk(seen)));
    }

    std::FILE* open_file(const fs::path& name, const FileStatus& seen) const override {
        std::lock_guard lock(fake_.mutex_);
        fake_.real(path_ / name);
        return real_->open_file(name, on_disk(seen));
    }

private:
    // The status as the real file system gave it: every volume's files are on the one disk.
    FileStatus on_disk(FileStatus seen) const {
        // Replaces the scripted serial with the one the real file system reports for this folder.
        seen.volume_serial = real_->status(".").volume_serial;
        return seen;
    }

    const FakeVolumes& fake_;
    fs::path path_;
    std::unique_ptr<OpenFolder> real_;
};

// Opens the disk folder itself, with the caller's expected status carrying the disk's serial in
// place of the scripted one; the result wraps it so its path_ is the disk path.
std::unique_ptr<OpenFolder> FakeVolumes::open_folder(const fs::path& folder, const FileStatus& seen) const {
    std::lock_guard lock(mutex_);
    Real where = real(folder);
    FileStatus disk = system_platform().status(where.path, false);
    FileStatus expected = seen;
    expected.volume_serial = disk.volume_serial;
    return std::make_unique<Folder>(*this, where.path, system_platform().open_folder(where.path, expected));
}

void FakeVolumes::refuse_listing(const fs::path& folder, int error) {
    std::lock_guard lock(mutex_);
    if (error == 0)
        listing_errors_.erase(normal(folder));
    else
        listing_errors_[normal(folder)] = error;
}

std::vector<fs::path> FakeVolumes::list(const fs::path& folder) const {
    std::lock_guard lock(mutex_);
    fs::path where = real(folder).path;
    for (const auto& [refused, error] : listing_errors_)
        if (normal(where) == refused || normal(folder) == refused) fail(folder, error);
    return system_platform().list(where);
}

std::optional<MountPoint> FakeVolumes::mount_point(const fs::path& resolved) const {
    std::lock_guard lock(mutex_);
    // The point's second field is always an empty string.
    if (const fs::path* point = holding(normal(resolved))) return MountPoint{*point, std::string()};
    return std::nullopt;
}

std::optional<std::string> FakeVolumes::volume_name(const MountPoint& mount) const {
    std::lock_guard lock(mutex_);
    auto it = mounts_.find(normal(mount.path));
    // Only exact mount points have a name; network volumes answer nullopt.
    if (it == mounts_.end() || volumes_[it->second].network) return std::nullopt;
    return volumes_[it->second].name;
}

fs::path FakeVolumes::through_volume(const std::string& volume, const MountPoint&, const std::string& relative) const {
    std::lock_guard lock(mutex_);
    // The mount argument is not used; an empty relative path gives the contents folder itself.
    fs::path rest = native_relative(relative);
    const Volume& v = volume_of(volume);
    return rest.empty() ? v.contents : v.contents / rest;
}

bool FakeVolumes::show_in_folder(const fs::path& file) const {
    std::lock_guard lock(mutex_);
    // A scripted error throws before anything is recorded; otherwise the file is recorded and the
    // result is false while show_folder_only is set.
    if (show_error_ != 0) throw OsError(file.string() + ": " + std::strerror(show_error_));
    shown_.push_back(file);
    return !folder_only_;
}

void FakeVolumes::show_folder_only(bool only) {
    std::lock_guard lock(mutex_);
    folder_only_ = only;
}

}  // namespace ombrelis::testing
