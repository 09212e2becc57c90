/*
 * Keeps a set of (volume, path) pairs as a vector of volumes sorted by name. Each volume owns
 * append-only string blocks holding its path bytes and an ascending vector of Refs (block, offset,
 * length) into them. Lookups binary-search the volumes, then the Refs, comparing the text each Ref
 * points at. Erasure removes only Refs, so the bytes stay until clear. The iterator walks volumes
 * and Refs by index.
 */
#include "core/store/scan_locations.hpp"

#include <algorithm>

namespace ombrelis {

namespace {
// Paths are packed into blocks of this size; a longer path has a block of its own.
constexpr std::size_t BLOCK = 64 * 1024;
}  // namespace

// A block is appended to only while the path fits its reserved capacity, so it never reallocates.
// For example, with 65530 bytes used, a 10-byte path starts a new block, and a 100000-byte path
// gets a block reserved to its own size.
LocationSet::Ref LocationSet::Volume::store(std::string_view path) {
    if (blocks.empty() || blocks.back().size() + path.size() > blocks.back().capacity()) {
        blocks.emplace_back();
        blocks.back().reserve(std::max(BLOCK, path.size()));
    }
    std::string& block = blocks.back();
    Ref r{static_cast<std::uint32_t>(blocks.size() - 1), static_cast<std::uint32_t>(block.size()),
          static_cast<std::uint32_t>(path.size())};
    block.append(path);
    return r;
}

LocationSet::LocationSet(std::initializer_list<FileLocation> locations) {
    for (const auto& l : locations) insert(l);
}

// Binary search relies on volumes_ staying sorted, which insert keeps by placing each new volume
// at its lower_bound.
LocationSet::Volume* LocationSet::find_volume(std::string_view volume) {
    auto it = std::lower_bound(volumes_.begin(), volumes_.end(), volume,
                               [](const Volume& v, std::string_view name) { return v.name < name; });
    return it != volumes_.end() && it->name == volume ? &*it : nullptr;
}

const LocationSet::Volume* LocationSet::find_volume(std::string_view volume) const {
    return const_cast<LocationSet*>(this)->find_volume(volume);
}

bool LocationSet::insert(std::string_view volume, std::string_view path) {
    Volume* v = find_volume(volume);
    if (!v) {
        auto at = std::lower_bound(volumes_.begin(), volumes_.end(), volume,
                                   [](const Volume& x, std::string_view name) { return x.name < name; });
        v = &*volumes_.insert(at, Volume{std::string(volume), {}, {}});
    }
    // A walk gives its paths in ascending order: then the new one goes at the end.
    if (v->paths.empty() || v->text(v->paths.back()) < path) {
        v->paths.push_back(v->store(path));
        return true;
    }
    // For a path that comes out of order, the position is found by binary search; an equal text
    // there is a duplicate, and nothing is stored.
    auto at = std::lower_bound(v->paths.begin(), v->paths.end(), path,
                               [v](const Ref& r, std::string_view p) { return v->text(r) < p; });
    if (at != v->paths.end() && v->text(*at) == path) return false;
    auto index = at - v->paths.begin();
    Ref r = v->store(path);
    v->paths.insert(v->paths.begin() + index, r);
    return true;
}

bool LocationSet::contains(std::string_view volume, std::string_view path) const {
    const Volume* v = find_volume(volume);
    if (!v) return false;
    auto at = std::lower_bound(v->paths.begin(), v->paths.end(), path,
                               [v](const Ref& r, std::string_view p) { return v->text(r) < p; });
    return at != v->paths.end() && v->text(*at) == path;
}

std::size_t LocationSet::erase(const FileLocation& location) {
    Volume* v = find_volume(location.first);
    if (!v) return 0;
    auto at = std::lower_bound(v->paths.begin(), v->paths.end(), std::string_view(location.second),
                               [v](const Ref& r, std::string_view p) { return v->text(r) < p; });
    if (at == v->paths.end() || v->text(*at) != location.second) return 0;
    v->paths.erase(at);  // its bytes stay in their block until the set is cleared
    return 1;
}

void LocationSet::erase_if(const std::function<bool(std::string_view, std::string_view)>& keep_out) {
    // remove_if keeps the survivors in their relative order, so each index stays ascending;
    // volumes left empty remain and the iterator skips them.
    for (Volume& v : volumes_)
        v.paths.erase(std::remove_if(v.paths.begin(), v.paths.end(),
                                     [&](const Ref& r) { return keep_out(v.name, v.text(r)); }),
                      v.paths.end());
}

std::size_t LocationSet::size() const {
    std::size_t n = 0;
    for (const Volume& v : volumes_) n += v.paths.size();
    return n;
}

void LocationSet::merge(LocationSet& other) {
    // An empty set just swaps vectors with other, which leaves other empty without a copy. A
    // volume new to this set is copied path by path, each one taking insert's append path since
    // the source is ascending.
    if (volumes_.empty()) {
        std::swap(volumes_, other.volumes_);
        return;
    }
    for (const Volume& v : other.volumes_) {
        Volume* mine = find_volume(v.name);
        if (!mine) {
            for (const Ref& r : v.paths) insert(v.name, v.text(r));
            continue;
        }
        // Both ascending: one pass, into a new index.
        std::vector<Ref> joined;
        joined.reserve(mine->paths.size() + v.paths.size());
        auto a = mine->paths.begin();
        for (const Ref& r : v.paths) {
            std::string_view p = v.text(r);
            while (a != mine->paths.end() && mine->text(*a) < p) joined.push_back(*a++);
            if (a != mine->paths.end() && mine->text(*a) == p) continue;
            joined.push_back(mine->store(p));
        }
        joined.insert(joined.end(), a, mine->paths.end());
        mine->paths = std::move(joined);
    }
    other.clear();
}

LocationSet::const_iterator LocationSet::begin() const { return const_iterator(this, 0, 0); }

// End is one past the last volume at path 0, the position settle reaches after the final path.
LocationSet::const_iterator LocationSet::end() const { return const_iterator(this, volumes_.size(), 0); }

LocationSet::operator std::set<FileLocation>() const {
    std::set<FileLocation> out;
    // The walk is already ascending, so each pair is hinted at the end.
    for (const Volume& v : volumes_)
        for (const Ref& r : v.paths) out.emplace_hint(out.end(), v.name, std::string(v.text(r)));
    return out;
}

bool operator==(const LocationSet& a, const LocationSet& b) {
    // Equal sizes plus a lockstep walk suffice, because both sets iterate in (volume, path) order.
    if (a.size() != b.size()) return false;
    auto x = a.begin();
    for (auto y = b.begin(); y != b.end(); ++x, ++y)
        if (*x != *y) return false;
    return true;
}

LocationSet::const_iterator::const_iterator(const LocationSet* set, std::size_t volume, std::size_t path)
    : set_(set), volume_(volume), path_(path) {
    // Settling here makes begin land on the first volume that has a path, or on end.
    settle();
}

void LocationSet::const_iterator::settle() {
    while (volume_ < set_->volumes_.size() && path_ >= set_->volumes_[volume_].paths.size()) {
        ++volume_;
        path_ = 0;
    }
}

FileLocation LocationSet::const_iterator::operator*() const {
    const Volume& v = set_->volumes_[volume_];
    // Each dereference copies the name and path into a new pair.
    return {v.name, std::string(v.text(v.paths[path_]))};
}

LocationSet::const_iterator& LocationSet::const_iterator::operator++() {
    ++path_;
    settle();
    return *this;
}

}  // namespace ombrelis
