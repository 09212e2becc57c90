#pragma once
// The index of typed words: a companion SQLite file beside the catalogue (its name with ".words"
// appended) that holds, per file, the text typed words are matched against (append_matched_text)
// as trigrams, less what every file of its root shares, so that a word of three characters or more finds its few candidate files
// without folding every file of the catalogue. The search still tests each candidate exactly:
// the index only narrows, it never decides.
//
// It is derived data, never part of the catalogue nor of its backups. Each root's files sit in
// tables of their own, marked with the root's revision and path at the moment they were read.
// A search uses the index only when every searched root is marked with its present revision and
// path, no root the index knew has disappeared (removing a root may copy its files into another
// root without changing that root's revision) and every root created since the last refresh
// still exists; otherwise it answers from the catalogue alone, as it does without an index.
//
// Threads: any thread may call any function; each opens its own connections. A refresh takes the
// index's own lock file (never the catalogue's write lock), so two instances never build at once.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"
#include "core/store/catalogue.hpp"
#include "core/store/collections.hpp"

namespace ombrelis {

// The companion file of a catalogue, and the lock file that one refresh at a time holds.
std::filesystem::path word_index_path(const std::filesystem::path& catalogue);
std::filesystem::path word_index_lock_path(const std::filesystem::path& catalogue);

// Deletes the companion file and SQLite's side files of it, ignoring files that are absent. For
// a catalogue that is new or whose contents were replaced: what the index says no longer holds.
void remove_word_index_files(const std::filesystem::path& catalogue);

// Waits (up to `wait_ms`) for a running refresh to end, then deletes the index. Returns whether
// the files are gone (false: a refresh still held its lock, or a file could not be deleted).
bool discard_word_index(const Catalogue& catalogue, int wait_ms = 30000);

struct WordIndexRefresh {
    bool ran = false;             // false: another refresh held the lock, or `stop` was raised
    std::int64_t roots_built = 0;
    std::int64_t roots_dropped = 0;
    std::int64_t files = 0;       // files written
};

// Brings every stale root of the index up to date and drops the roots that are gone, reading the
// catalogue through short read transactions (one per root) and writing the index root by root.
// Returns at once when another refresh holds the lock. A damaged index is deleted and rebuilt.
// `stop`, when raised, ends the refresh after the root being written (that root left stale).
WordIndexRefresh refresh_word_index(const Catalogue& catalogue, const std::atomic<bool>* stop = nullptr);

// Whether a refresh would have nothing to do (false also when the index is missing or damaged).
bool word_index_current(const Catalogue& catalogue);

// The trigram query that narrows a search to the files holding every word of three characters
// or more (each word as the trigrams it is made of); empty when no word is that long.
std::string word_index_query(const std::vector<std::string>& words);
// The trigrams that query asks for.
std::set<std::string> word_index_trigrams(const std::vector<std::string>& words);

// A searched root as the index knows it. The index leaves out the start of the matched text that
// every file of the root shares (append_matched_root), which its query then accounts for.
struct WordIndexRoot {
    std::int64_t id = 0;
    std::string prefix;  // the root's start of the matched text
    std::int64_t files = 0;
};

// The trigram query of one root's files: a word found in `prefix` is held by every file and asks
// nothing; a word that may run from the end of `prefix` into a file's own text asks only for what
// follows the longest such overlap. Empty when nothing is asked (every file is a candidate).
std::string word_index_query(const std::vector<std::string>& words, std::string_view prefix);

// The table of a root's ranks, as a search names it ("words.ranks_<root>"): `rank`, a file's place
// in the order of the search by name within the root (fold(name), then volume_path), from 1, and
// `entry`, the row id of its entry.
std::string word_index_ranks(const WordIndexRoot& root);
// The candidates of `words` in one root, over the attached index, as (rank, entry) pairs in no
// order, when they are at most `most`; nullopt past that. The words must ask something of the
// root's files (word_index_query with the root's prefix not empty).
std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> word_index_ranked_candidates(
    db::Connection& connection, const WordIndexRoot& root, const std::vector<std::string>& words, std::int64_t most);

// For a search on `connection`: attaches the index as "words" and opens the read transaction in
// which the search then runs, when the index is current for every root of the searched
// collections (`scope`, over `collections`, `collection_libraries` and `roots`). Returns those
// roots; nullopt (the connection left as it was) when the index is missing, damaged or stale.
std::optional<std::vector<WordIndexRoot>> attach_word_index(db::Connection& connection, const Catalogue& catalogue,
                                                            const Predicate& scope);
// Undoes attach_word_index after a failure, so the connection can search without the index.
void detach_word_index(db::Connection& connection) noexcept;

// The statement of the candidate files (`entry_id`, the row id of their entry) of `roots` for the
// typed words `words`, over the attached index, with its arguments.
Predicate word_hits(const std::vector<WordIndexRoot>& roots, const std::vector<std::string>& words);

// The candidate files of `roots` for `words` (the row ids of their entries, in no order), over the
// attached index, when they are at most `floor`, or at most one file in `share` of the files of
// `roots`; nullopt past that, where looking each candidate up costs more than reading every file
// in order.
std::optional<std::vector<std::int64_t>> word_index_candidates(db::Connection& connection,
                                                               const std::vector<WordIndexRoot>& roots,
                                                               const std::vector<std::string>& words,
                                                               std::int64_t share, std::int64_t floor);

}  // namespace ombrelis
