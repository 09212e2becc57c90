// Removing the temporaries that an instance ended by force (killed, a power cut) left beside the
// catalogue. Only files that match the temporaries' own naming are touched.
#include <algorithm>
#include <cctype>
#include <system_error>

#include "core/backups/backups.hpp"
#include "core/backups/files.hpp"

namespace ombrelis {

namespace fs = std::filesystem;

namespace {

// A temporary's name, or one of its SQLite companions'.
bool temporary_name(std::string_view name) {
    using namespace backup_files;
    if (!name.starts_with(TEMPORARY_PREFIX)) return false;
    name.remove_prefix(TEMPORARY_PREFIX.size());
    std::size_t digits = 2 * TEMPORARY_RANDOM_BYTES;
    if (name.size() < digits) return false;
    if (!std::all_of(name.begin(), name.begin() + std::ptrdiff_t(digits),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'); }))
        return false;
    name.remove_prefix(digits);
    if (!name.starts_with(TEMPORARY_SUFFIX)) return false;
    name.remove_prefix(TEMPORARY_SUFFIX.size());
    return name.empty() || std::find(SQLITE_COMPANIONS.begin(), SQLITE_COMPANIONS.end(), name) != SQLITE_COMPANIONS.end();
}

}  // namespace

std::vector<fs::path> remove_leftover_temporaries(const fs::path& catalogue, CatalogueSession& session) noexcept {
    std::vector<fs::path> removed;
    try {
        // Another instance may be saving or preparing right now: its temporaries are its own.
        if (!session.alone()) return removed;
        std::error_code error;
        fs::path folder = fs::weakly_canonical(fs::absolute(catalogue), error).parent_path();
        if (error) return removed;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const fs::path& path = it->path();
            if (!temporary_name(path.filename().string())) continue;
            // The program makes plain files: a link or a folder of that name is someone else's.
            std::error_code status_error;
            if (!fs::is_regular_file(it->symlink_status(status_error)) || status_error) continue;
            std::error_code remove_error;
            if (fs::remove(path, remove_error)) removed.push_back(path);
        }
    } catch (const std::exception&) {
        // Tidying is a courtesy: a start never fails over it.
    }
    return removed;
}

}  // namespace ombrelis
