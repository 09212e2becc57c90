#pragma once
// Synchronising a collection: prove each root, walk it, fold the walk into the catalogue.
// Runs on a worker thread; holds the catalogue's write lock for the whole run.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"
#include "core/inventory.hpp"
#include "core/messages.hpp"
#include "core/store/catalogue.hpp"
#include "core/store/rows.hpp"
#include "core/store/scan_locations.hpp"
#include "core/windows/platform.hpp"

namespace ombrelis {

struct ScanProgress {
    std::string path;  // the root's stored path
    std::int64_t position = 0;
    std::int64_t total = 0;
    std::int64_t examined = 0;
};
using ScanProgressCallback = std::function<void(const ScanProgress&)>;

struct Summary {
    LocationSet added;
    LocationSet changed;
    LocationSet missing;
    std::vector<Message> errors;
    bool compared = false;
    LocationSet new_files;
    LocationSet modified_files;
};

// Scans the collection's roots (or only root_id) under the write lock.
Summary synchronize(const Catalogue& catalogue, std::int64_t collection, std::optional<std::int64_t> root_id = std::nullopt,
                    const ScanProgressCallback& progress = nullptr, const Platform& platform = system_platform());
// The run over the given roots, in order; the caller holds the write lock.
Summary scan_collection(const Catalogue& catalogue, std::int64_t collection, const std::vector<RootRow>& roots,
                        const ScanProgressCallback& progress = nullptr, const Platform& platform = system_platform());

// The stored entries of a root keyed by (relative, kind), read on their own connection.
PreviousEntries stored_entries(const Catalogue& catalogue, std::int64_t root_id);

// The root's relative path joined with a path relative to the root ("." adds nothing).
std::string join_volume_path(std::string_view root_relative, std::string_view relative);
// The same into `out`, reusing its room.
void join_volume_path(std::string& out, std::string_view root_relative, std::string_view relative);
// The path without its last backslash-separated component; empty at the top.
std::string parent_of(const std::string& relative);

}  // namespace ombrelis
