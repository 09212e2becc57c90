#pragma once
// The two row streams of a synchronisation besides the walk: a root's stored rows, read in key
// order on a thread of their own a chunk at a time, and the rows that a walk changes, held packed
// until the root is written.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/inventory.hpp"
#include "core/store/catalogue.hpp"
#include "core/store/rows.hpp"

namespace ombrelis {

// A root's stored rows in ascending (relative, kind), read ahead on a second thread while the
// caller walks. Each chunk is one short read: no transaction stays open between chunks (the caller
// holds the write lock, so the rows do not change meanwhile). `parent` is not read.
// The reading thread is stopped and joined when this is destroyed.
class StoredRows {
public:
    StoredRows(const Catalogue& catalogue, std::int64_t root_id);
    ~StoredRows();
    StoredRows(const StoredRows&) = delete;
    StoredRows& operator=(const StoredRows&) = delete;

    // The row `ahead` places after the current one, or null past the last; waits for its chunk.
    // A reading failure is thrown here. The row stays valid until it is popped.
    const EntryRow* peek(std::size_t ahead = 0);
    void pop();

private:
    struct Chunk {
        std::vector<EntryRow> rows;
        std::size_t size = 0;
    };
    void read(const Catalogue& catalogue, std::int64_t root_id);
    std::unique_ptr<Chunk> take_ready();  // null when no chunk is left

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Chunk>> ready_;
    std::vector<std::unique_ptr<Chunk>> spare_;
    bool done_ = false;
    bool stop_ = false;
    std::exception_ptr failure_;

    // The consumer's side: chunks taken, the first one being read from `at_`.
    std::deque<std::unique_ptr<Chunk>> held_;
    std::size_t at_ = 0;
    bool exhausted_ = false;

    std::thread thread_;
};

// A row as staged: every field the write needs; name, parent and location follow from `relative`.
struct StagedRow {
    std::string_view relative;
    bool dir = false;
    bool replaces = false;  // a stored row of the same identity exists
    std::string_view state;
    std::string_view extension, title, author, title_source, author_source;
    std::int64_t size = 0, modified = 0, first_seen = 0;
};

// Rows packed one after another into blocks: a few bytes besides their texts, none of the
// per-string overhead of a row of strings. Added in key order, read back in the same order; each
// relative path is kept as what it adds to the one before (a folder's files share its path).
class StagedRows {
public:
    // A row of the walk; first_seen is kept only for a row that replaces a stored one.
    void add(const std::string& relative, const Entry& entry, std::string_view state, const EntryRow* old);
    // A stored row whose state alone changes.
    void add_state(const EntryRow& old, std::string_view state);
    std::size_t size() const { return count_; }

    // Calls f(StagedRow) for each row in the order added; a row's views last until f returns.
    template <typename F>
    void for_each(F&& f) const {
        std::string relative;
        for (const std::string& block : blocks_)
            for (std::size_t at = 0; at < block.size();) f(decode(block, at, relative));
    }

private:
    // `relative` holds the previous row's path and receives this one's.
    static StagedRow decode(const std::string& block, std::size_t& at, std::string& relative);
    void put_relative(std::string& out, std::string_view relative);
    std::string& room(std::size_t bytes);
    std::vector<std::string> blocks_;
    std::string last_;  // the path of the row added last
    std::size_t count_ = 0;
};

}  // namespace ombrelis
