#include "core/backups/set_aside.hpp"

#include <string>
#include <vector>

#include "core/backups/backups.hpp"
#include "core/backups/files.hpp"
#include "core/failures.hpp"

namespace ombrelis {

namespace {

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path out = path;
    out += suffix;
    return out;
}

}  // namespace

std::filesystem::path set_aside_damaged(const std::filesystem::path& catalogue) {
    std::filesystem::path target = catalogue.parent_path() / stamped_catalogue_name("catalogue-endommage-");
    // A journal left beside a new catalogue would be applied to it: the companions go first,
    // and come back if the catalogue itself cannot follow.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moved;
    try {
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            std::filesystem::path from = with_suffix(catalogue, suffix);
            std::error_code error;
            if (!std::filesystem::exists(std::filesystem::symlink_status(from, error))) continue;
            std::filesystem::path to = with_suffix(target, suffix);
            backup_files::move_into_place(from, to, false);
            moved.emplace_back(from, to);
        }
        backup_files::move_into_place(catalogue, target, false);
    } catch (...) {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            try {
                backup_files::move_into_place(it->second, it->first, false);
            } catch (const Failure&) {
                // Left under the new name: still beside the catalogue, never lost.
            }
        }
        throw;
    }
    return target;
}

}  // namespace ombrelis
