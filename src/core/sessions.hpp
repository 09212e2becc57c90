#pragma once
// Session slots: each running instance holds a lock on one of SESSION_SLOTS bytes of a file beside
// the catalogue. The system drops the lock when the instance exits or dies, so no stale session
// outlives a crash, and nothing is ever written into the file. A restore locks every other slot
// to be sure it runs alone.
//
// Thread rules: one thread at a time per session (made and closed on the event thread, entered
// with exclusive() by the restore worker while the event thread leaves it alone).
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/windows/byte_lock.hpp"

namespace ombrelis {

inline constexpr int SESSION_SLOTS = 32;

// The session file of a catalogue: its full name with ".sessions" appended.
std::filesystem::path sessions_path(const std::filesystem::path& catalogue);

// The byte ranges (offset, length) locked to have the catalogue to oneself from a slot, in the
// order they are locked: the bytes before the slot, then those after it; empty ranges left out.
std::vector<std::pair<std::uint64_t, std::uint64_t>> exclusive_ranges(int slot);

enum class LockMode { lock_now, unlock };

class CatalogueSession {
public:
    // Takes the first free slot. Throws BackupError("catalogue_occupe_par_une_restauration_ou_trop")
    // when none is free; OsError when the folder or the file cannot be made or opened.
    explicit CatalogueSession(const std::filesystem::path& catalogue);
    CatalogueSession(CatalogueSession&&) noexcept = default;
    CatalogueSession& operator=(CatalogueSession&&) noexcept = default;
    ~CatalogueSession() = default;

    // The locked byte, 0 to SESSION_SLOTS - 1, while the session is open; -1 once closed.
    int slot() const { return file_.is_open() ? slot_ : -1; }
    bool is_open() const { return file_.is_open(); }
    const std::filesystem::path& path() const { return path_; }

    // Applies the mode to `length` bytes from `start` through the session's own handle. Locking
    // never waits: it answers false when another handle holds one of the bytes.
    bool lock(std::uint64_t start, std::uint64_t length, LockMode mode);

    // The catalogue to oneself: while an Exclusive lives, every slot but the own one is locked.
    // It refers to its session, which must not be moved or destroyed meanwhile.
    class Exclusive {
    public:
        Exclusive(Exclusive&& other) noexcept
            : session_(std::exchange(other.session_, nullptr)), held_(std::move(other.held_)) {}
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;
        Exclusive& operator=(Exclusive&&) = delete;
        ~Exclusive() { release(); }
        // Unlocks the ranges in reverse order, each exactly as locked; idempotent.
        void release() noexcept;

    private:
        friend class CatalogueSession;
        explicit Exclusive(CatalogueSession& session) : session_(&session) {}
        CatalogueSession* session_;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> held_;
    };

    // Locks the other slots; throws BackupError("fermez_les_autres_instances_de_carvenne") when
    // another session holds one, after unlocking whatever it had locked.
    [[nodiscard]] Exclusive exclusive();

    // Whether no other instance holds a slot right now. The other slots are locked and released at
    // once, so an instance starting meanwhile is refused only for that instant.
    bool alone();

    // Runs body with the catalogue to oneself; the other slots are released however it ends.
    template <typename Body>
    decltype(auto) exclusive(Body&& body) {
        Exclusive scope = exclusive();
        return std::forward<Body>(body)();
    }

    // Closes the session file, which frees the slot; idempotent.
    void close() noexcept { file_.close(); }

private:
    std::filesystem::path path_;
    LockHandle file_;
    int slot_ = -1;
};

}  // namespace ombrelis
