#pragma once
// A set of file locations held compactly: a synchronisation of a million new files reports a
// million locations, which as a std::set of string pairs would cost more than the rest of the run.
// Each volume is held once; each path is held once, packed into blocks, with a sorted index.
// A plain value: copy and move freely; not shared between threads without a lock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/rows.hpp"

namespace ombrelis {

class LocationSet {
public:
    class const_iterator;
    using iterator = const_iterator;
    using value_type = FileLocation;

    LocationSet() = default;
    LocationSet(std::initializer_list<FileLocation> locations);

    // Whether the location was not in the set. Cheapest in ascending order, as a walk gives them.
    bool insert(std::string_view volume, std::string_view path);
    bool insert(const FileLocation& location) { return insert(location.first, location.second); }
    std::size_t erase(const FileLocation& location);
    // Drops every location for which keep_out(volume, path) is true, in one pass.
    void erase_if(const std::function<bool(std::string_view volume, std::string_view path)>& keep_out);
    bool contains(std::string_view volume, std::string_view path) const;
    bool contains(const FileLocation& location) const { return contains(location.first, location.second); }
    std::size_t count(const FileLocation& location) const { return contains(location) ? 1 : 0; }
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    void clear() { volumes_.clear(); }
    // Takes every location of other, leaving it empty.
    void merge(LocationSet& other);

    const_iterator begin() const;
    const_iterator end() const;
    operator std::set<FileLocation>() const;  // for callers that keep a plain set (change shelves)
    friend bool operator==(const LocationSet& a, const LocationSet& b);

private:
    struct Ref {
        std::uint32_t block;
        std::uint32_t offset;
        std::uint32_t size;
    };
    struct Volume {
        std::string name;
        std::vector<std::string> blocks;  // packed paths; a block never moves a path once written
        std::vector<Ref> paths;           // ascending
        std::string_view text(const Ref& r) const { return std::string_view(blocks[r.block]).substr(r.offset, r.size); }
        Ref store(std::string_view path);
    };
    Volume* find_volume(std::string_view volume);
    const Volume* find_volume(std::string_view volume) const;
    std::vector<Volume> volumes_;  // ascending by name

    friend class const_iterator;
};

// Walks the locations in (volume, path) order; each is given as a new pair.
class LocationSet::const_iterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FileLocation;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = FileLocation;

    const_iterator() = default;
    FileLocation operator*() const;
    const_iterator& operator++();
    const_iterator operator++(int) {
        auto before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
        return a.set_ == b.set_ && a.volume_ == b.volume_ && a.path_ == b.path_;
    }

private:
    friend class LocationSet;
    const_iterator(const LocationSet* set, std::size_t volume, std::size_t path);
    void settle();  // skips volumes left without paths
    const LocationSet* set_ = nullptr;
    std::size_t volume_ = 0;
    std::size_t path_ = 0;
};

}  // namespace ombrelis
