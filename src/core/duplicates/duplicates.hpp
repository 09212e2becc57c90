#pragma once
// The duplicate check: files of the current view whose contents are byte for byte identical.
//
// It works on the files as they are on disk now: each file is reached again through its source
// folder, its size and identity are read from the open file, files of a shared size are hashed
// with SHA-256, files of a shared hash are compared block by block, and every file is checked once
// more at the end to prove it did not change meanwhile. A file that cannot be examined becomes one
// issue; it never stops the run and never appears in a group. Nothing is written to the catalogue,
// but the write lock is held for the whole run so that no synchronisation changes the entries.
//
// Thread rules: a run takes place on one worker thread, which examines, hashes and finally checks
// files on up to two helper threads of its own (the platform's operations must allow calls from several
// threads, as the running system's do); the cancel flag is set from any thread and read before
// every block, file and row; the progress callback is called on the checking thread only.
// The platform's statuses must agree with the open file's (the running system's do).
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/failures.hpp"
#include "core/messages.hpp"
#include "core/store/catalogue.hpp"
#include "core/store/collections.hpp"
#include "core/store/rows.hpp"
#include "core/store/search.hpp"
#include "core/windows/platform.hpp"

namespace ombrelis {

inline constexpr std::size_t BLOCK_SIZE = 1048576;  // the unit of every read

// One catalogue entry that the check may examine.
struct CandidateRow {
    std::string name;
    std::string relative;          // backslash path inside the source folder
    std::string volume_path;       // backslash path inside the volume
    std::string volume;            // the source folder's volume
    std::string root_relative;     // the source folder's path inside its volume
    std::string root_path;         // the source folder as the user chose it
    std::string collection_name;
    std::string full_path;         // native: root_path, one separator, relative
    std::string collection_names;  // set by the check: every collection reaching the file, " · "-joined
};
// The identity of a physical file: (volume, volume_path).
using Identity = std::pair<std::string, std::string>;
inline Identity identity_of(const CandidateRow& row) { return {row.volume, row.volume_path}; }

// Device (volume serial), file identity (file index), size, modification time and status-change
// stamp (creation time on Windows), in that order.
using Signature = std::array<std::int64_t, 5>;
Signature signature_of(const FileStatus& status);

struct Copy {
    CandidateRow row;
    std::int64_t size = 0;
    Signature signature{};
};

// "changed", "error", "missing", "offline", from the highest priority to the lowest.
inline constexpr std::array<std::string_view, 4> ISSUE_CATEGORIES{"changed", "error", "missing", "offline"};
struct IssueLabel {
    const char* category;
    const char* label;  // message key
};
inline constexpr IssueLabel ISSUE_LABELS[] = {{"changed", "modifies_pendant_la_verification"},
                                              {"error", "illisibles"},
                                              {"missing", "absents"},
                                              {"offline", "hors_ligne"}};
// 0 for "changed" up to 3 for "offline".
int issue_priority(std::string_view category);

struct Issue {
    CandidateRow row;
    std::string category;
    std::variant<Message, std::string> message;
};

struct Result {
    std::vector<std::vector<Copy>> groups;
    std::vector<Issue> issues;
};

// A problem with one file, raised by the reading steps and caught inside the check.
class ReadProblem : public Failure {
public:
    explicit ReadProblem(Issue issue);
    const char* kind() const override { return "ReadProblem"; }
    const Issue& issue() const { return issue_; }

private:
    Issue issue_;
};

using CancelFlag = std::atomic<bool>;
// Phase message, number done, phase total.
using DuplicateProgress = std::function<void(const Message& phase, std::int64_t done, std::int64_t total)>;

// A file opened for reading, without following a link at its last component, closed with the
// object. Opening throws PlatformError (class not_found when it is gone).
class OpenFile {
public:
    explicit OpenFile(const std::filesystem::path& path);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    // The open file's status (the same numbers as the platform's status of its path).
    FileStatus status() const;
    // Fills the buffer as far as the file goes; returns the bytes read. PlatformError.
    std::size_t read(unsigned char* buffer, std::size_t size);

private:
    std::filesystem::path path_;
    std::intptr_t handle_;
};
// Reads at most BLOCK_SIZE bytes into the buffer; 0 at the end. A failure is an "error" problem.
std::size_t read_block(OpenFile& file, const CandidateRow& row, std::vector<unsigned char>& buffer);

// One run of the check. Not shared between threads (but for the cancel flag).
class DuplicateCheck {
public:
    DuplicateCheck(const CancelFlag& cancel, DuplicateProgress progress, const Platform& platform);
    explicit DuplicateCheck(const CancelFlag& cancel, DuplicateProgress progress = {});

    // Throws Cancelled when the flag is set (or the run's helper threads are being stopped).
    void check() const;
    // Stores the issue under its row's identity; a later one replaces the earlier in its place.
    void record_issue(Issue issue);

    // Progress over one phase: reports (phase, 0, total) at once, then advance() reports when the
    // count reaches the total or at least 0.15 s after the last report.
    class Meter {
    public:
        void advance();

    private:
        friend class DuplicateCheck;
        Meter(const DuplicateCheck& check, Message phase, std::int64_t total);
        const DuplicateCheck* check_;
        Message phase_;
        std::int64_t total_;
        std::int64_t done_ = 0;
        std::chrono::steady_clock::time_point last_;
    };
    Meter meter(const Message& phase, std::int64_t total) const;

    // The physical file of these aliases as a Copy of the first alias that opens, or none when all
    // fail (the best failure is recorded).
    std::optional<Copy> inspect(std::vector<CandidateRow> aliases);

    // Opens the row's file with every check before and after `step`, which reads it. With an
    // expected signature, the open file must still carry it. Throws ReadProblem.
    void checked_reader(const CandidateRow& row, const std::optional<Signature>& expected,
                        const std::function<void(OpenFile&, const Signature&)>& step) const;

    using Digest = std::array<unsigned char, 32>;
    Digest hash_copy(const Copy& copy);
    bool same_content(const Copy& first, const Copy& second);
    std::vector<std::vector<Copy>> compare_bucket(const std::vector<Copy>& bucket, Meter& meter);

    // The whole check over the candidate rows (in query order).
    Result run(const std::vector<CandidateRow>& rows);

    const std::vector<Issue>& issues() const { return issues_; }

private:
    Digest hash_with(const Copy& copy, std::vector<unsigned char>& buffer);
    // The copy of the first alias that opens; the best failure is thrown (ReadProblem).
    Copy examine(std::vector<CandidateRow> aliases) const;
    // Runs `work` for each index on up to two helper threads (each with its own block buffer) and
    // hands each value, or the ReadProblem that stopped it, to `take` on this thread in index
    // order: what a phase records and reports is what one file after the other would give.
    template <typename Value>
    void in_order(std::size_t count, const std::function<Value(std::size_t, std::vector<unsigned char>&)>& work,
                  const std::function<void(std::size_t, Value*, const ReadProblem*)>& take);
    const CancelFlag& cancel_;
    DuplicateProgress progress_;
    const Platform& platform_;
    std::map<Identity, std::size_t> issue_index_;
    std::vector<Issue> issues_;
    std::vector<unsigned char> first_block_, second_block_;
    std::atomic<bool> stopping_{false};  // the helper threads are to stop: an error ends the run
};

// The current view that a check runs over.
struct DuplicateView {
    std::optional<std::int64_t> collection;  // the collection, when no library is given
    ExtensionCriterion extension;            // none, one extension or a set (empty: nothing)
    std::optional<FolderScope> scope;        // a source folder, and a folder inside it
    std::optional<std::string> library;      // every collection of this library; the shelf's library
    std::optional<Shelf> shelf;              // favourites or a tag of the library
    std::optional<std::set<FileLocation>> locations;  // a change shelf: only these files, none missing
};

// The entries of the view that the check may examine: files only, those that can be reached first,
// then by source folder. InvalidValue for a shelf without its library or an unknown shelf.
std::vector<CandidateRow> duplicate_candidates(const Catalogue& catalogue, const DuplicateView& view);
// A file's path as the user knows it: the source folder without trailing separators, one
// separator, then its native path inside the folder.
std::string full_path(std::string_view root_path, std::string_view relative);

// Takes the write lock ("catalogue_occupe_attendez_la_fin_de_loperation" when held), queries the
// candidates, runs the check and releases the lock however it ends. Cancelled when cancelled;
// database failures pass on.
Result find_duplicates(const Catalogue& catalogue, const DuplicateView& view, const CancelFlag& cancel,
                       DuplicateProgress progress, const Platform& platform);
Result find_duplicates(const Catalogue& catalogue, const DuplicateView& view, const CancelFlag& cancel,
                       DuplicateProgress progress = {});

}  // namespace ombrelis
