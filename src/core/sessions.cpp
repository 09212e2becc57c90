/*
 * Implements the slot locking declared in sessions.hpp. The constructor resolves the catalogue to
 * an absolute path with links followed, opens its ".sessions" file and tries each byte from 0
 * upward until one locks. exclusive() then tries to lock every range from exclusive_ranges around
 * that slot, recording each one in an Exclusive scope whose release() unlocks them in reverse.
 * alone() runs exclusive() only as a test and drops the locks at once.
 */
#include "core/sessions.hpp"

#include <stdexcept>
#include <system_error>

#include "core/failures.hpp"
#include "core/messages.hpp"

namespace ombrelis {

namespace fs = std::filesystem;

fs::path sessions_path(const fs::path& catalogue) {
    fs::path path = catalogue;
    path += ".sessions";
    return path;
}

// Worked ranges: slot 0 gives only (1, 31); slot 5 gives (0, 5) then (6, 26); slot 31 gives only
// (0, 31). The lengths always add up to SESSION_SLOTS - 1, so the own byte is never included.
std::vector<std::pair<std::uint64_t, std::uint64_t>> exclusive_ranges(int slot) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    if (slot > 0) ranges.emplace_back(0, static_cast<std::uint64_t>(slot));
    if (slot < SESSION_SLOTS - 1)
        ranges.emplace_back(static_cast<std::uint64_t>(slot) + 1, static_cast<std::uint64_t>(SESSION_SLOTS - slot - 1));
    return ranges;
}

namespace {

std::string path_text(const fs::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The catalogue's absolute path with links followed, its folder created.
fs::path prepared(const fs::path& catalogue) {
    std::error_code ec;
    fs::path absolute = fs::absolute(catalogue, ec);
    if (!ec) absolute = fs::weakly_canonical(absolute, ec);
    if (ec) throw OsError(path_text(catalogue) + ": " + ec.message());
    fs::create_directories(absolute.parent_path(), ec);
    if (ec) throw OsError(path_text(absolute.parent_path()) + ": " + ec.message());
    return absolute;
}

}  // namespace

// path_ is declared before file_, so it is already set when file_ opens it. Slots are tried in
// increasing order without waiting, so a second instance lands on the lowest byte nobody holds.
CatalogueSession::CatalogueSession(const fs::path& catalogue)
    : path_(sessions_path(prepared(catalogue))), file_(path_) {
    for (int slot = 0; slot < SESSION_SLOTS; ++slot) {
        if (file_.try_lock(static_cast<std::uint64_t>(slot), 1)) {
            slot_ = slot;
            return;
        }
    }
    file_.close();
    throw BackupError(msg("catalogue_occupe_par_une_restauration_ou_trop"));
}

bool CatalogueSession::lock(std::uint64_t start, std::uint64_t length, LockMode mode) {
    if (mode == LockMode::unlock) {
        file_.unlock(start, length);
        return true;
    }
    return file_.try_lock(start, length);
}

CatalogueSession::Exclusive CatalogueSession::exclusive() {
    if (!is_open()) throw std::logic_error("exclusive() on a closed session");
    Exclusive scope(*this);
    for (const auto& [offset, length] : exclusive_ranges(slot_)) {
        // On failure the scope's destructor unlocks what was locked before the throw.
        if (!lock(offset, length, LockMode::lock_now)) throw BackupError(msg("fermez_les_autres_instances_de_carvenne"));
        // A range is recorded only after its lock succeeds, so release() never unlocks bytes this
        // call did not lock.
        scope.held_.emplace_back(offset, length);
    }
    return scope;
}

// The scope dies at the end of the try block, releasing the slots at once. Only BackupError means
// another holder; a closed session's logic_error and OS errors still propagate.
bool CatalogueSession::alone() {
    try {
        Exclusive scope = exclusive();
        return true;
    } catch (const BackupError&) {
        return false;
    }
}

void CatalogueSession::Exclusive::release() noexcept {
    if (!session_) return;
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
        try {
            session_->lock(it->first, it->second, LockMode::unlock);
        } catch (const std::exception&) {
            // Closing the handle drops the locks anyway; nothing more to do here.
        }
    }
    held_.clear();
    session_ = nullptr;
}

}  // namespace ombrelis
