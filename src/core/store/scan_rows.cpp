/*
 * Holds two helpers for a root's rows. StoredRows reads the stored entries on its own thread and
 * connection, 256 rows per query in (relative, kind) order, with at most two chunks ready ahead;
 * peek and pop consume them, and spent chunks go to spare_ so their strings keep their room.
 * StagedRows packs rows into byte blocks as a flag byte, zigzag varints and prefix-compressed
 * paths, and decode reads them back in order.
 */
#include "core/store/scan_rows.hpp"

#include <sqlite3.h>

#include <algorithm>

namespace ombrelis {

namespace {

// Rows per read: enough to make each statement's start cheap, few enough to keep what is held small.
constexpr std::size_t CHUNK_ROWS = 256;
// Chunks read ahead of the walk.
constexpr std::size_t READ_AHEAD = 2;

// The column order fixes the indices read uses, 0 to 12; the trailing space lets a WHERE clause
// follow.
constexpr const char* COLUMNS =
    "SELECT relative, name, volume_path, kind, extension, size, modified, first_seen, title, author, state,"
    " title_source, author_source FROM entries ";

// Into the string's own room, which a recycled chunk keeps from the rows it held before.
void assign_text(std::string& to, const db::Statement& s, int column) {
    // A NULL column gives a null pointer and zero bytes, which becomes an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.handle(), column));
    to.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s.handle(), column)));
}

void put_varint(std::string& out, std::uint64_t n) {
    // Writes seven bits per byte, low bits first, with the high bit set on all but the last byte;
    // for example, 300 becomes 0xAC 0x02.
    while (n >= 0x80) {
        out += static_cast<char>((n & 0x7F) | 0x80);
        n >>= 7;
    }
    out += static_cast<char>(n);
}

void put_text(std::string& out, std::string_view t) {
    put_varint(out, t.size());
    out.append(t);
}

// Zigzag: small magnitudes of either sign stay short.
void put_integer(std::string& out, std::int64_t n) {
    // Maps 0, -1, 1, -2 to 0, 1, 2, 3, since the shift by 63 is all ones for a negative n and
    // flips the doubled bits.
    put_varint(out, (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63));
}

// Any state other than available or error codes as 2, which decode reads back as missing.
unsigned state_code(std::string_view state) { return state == "available" ? 0 : state == "error" ? 1 : 2; }

}  // namespace

StoredRows::StoredRows(const Catalogue& catalogue, std::int64_t root_id) {
    thread_ = std::thread([this, &catalogue, root_id] {
        try {
            read(catalogue, root_id);
        } catch (...) {
            std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
        }
        // done_ is set after either outcome, so a consumer waiting in take_ready always wakes.
        std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    });
}

StoredRows::~StoredRows() {
    {
        std::lock_guard lock(mutex_);
        // stop_ releases a reader that is waiting for read-ahead room; a query already running
        // finishes its chunk first.
        stop_ = true;
        changed_.notify_all();
    }
    thread_.join();
}

void StoredRows::read(const Catalogue& catalogue, std::int64_t root_id) {
    db::Connection c = catalogue.open_connection();
    auto first = c.prepare(std::string(COLUMNS) + "WHERE root_id = ?1 ORDER BY relative, kind LIMIT ?2");
    auto after = c.prepare(std::string(COLUMNS) +
                           "WHERE root_id = ?1 AND (relative, kind) > (?2, ?3) ORDER BY relative, kind LIMIT ?4");
    std::string last_relative, last_kind;
    for (bool start = true;; start = false) {
        std::unique_ptr<Chunk> chunk;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || ready_.size() < READ_AHEAD; });
            if (stop_) return;
            if (!spare_.empty()) {
                chunk = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (!chunk) chunk = std::make_unique<Chunk>();
        db::Statement& s = start ? first : after;
        // The statement is reused across chunks, so it is reset before rebinding.
        s.reset();
        s.bind_integer(1, root_id);
        if (start) {
            s.bind_integer(2, CHUNK_ROWS);
        } else {
            s.bind_text(2, last_relative).bind_text(3, last_kind).bind_integer(4, CHUNK_ROWS);
        }
        // Rows beyond size are kept from earlier use and overwritten in place.
        chunk->size = 0;
        while (s.step()) {
            if (chunk->rows.size() == chunk->size) chunk->rows.emplace_back();
            EntryRow& r = chunk->rows[chunk->size++];
            r.root_id = root_id;
            assign_text(r.relative, s, 0);
            assign_text(r.name, s, 1);
            assign_text(r.volume_path, s, 2);
            assign_text(r.kind, s, 3);
            assign_text(r.extension, s, 4);
            r.size = s.integer(5);
            r.modified = s.integer(6);
            r.first_seen = s.integer(7);
            assign_text(r.title, s, 8);
            assign_text(r.author, s, 9);
            assign_text(r.state, s, 10);
            assign_text(r.title_source, s, 11);
            assign_text(r.author_source, s, 12);
        }
        s.reset();  // ends the read
        std::size_t got = chunk->size;
        if (got > 0) {
            last_relative = chunk->rows[got - 1].relative;
            last_kind = chunk->rows[got - 1].kind;
            std::lock_guard lock(mutex_);
            ready_.push_back(std::move(chunk));
            changed_.notify_all();
        }
        // A short chunk means the end. With 600 rows the reads give 256, 256 and 88; with exactly
        // 512, a third query pushes nothing and stops.
        if (got < CHUNK_ROWS) return;
    }
}

std::unique_ptr<StoredRows::Chunk> StoredRows::take_ready() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty() || done_; });
    // Ready chunks are handed out before a stored failure is rethrown.
    if (ready_.empty()) {
        if (failure_) std::rethrow_exception(failure_);
        return nullptr;
    }
    auto chunk = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return chunk;
}

const EntryRow* StoredRows::peek(std::size_t ahead) {
    // at_ indexes the first held chunk. For example, held sizes 256 and 256 with at_ 250 and ahead
    // 10 reach row 4 of the second chunk. The result is null once the reader is exhausted.
    std::size_t at = at_ + ahead;
    for (const auto& chunk : held_) {
        if (at < chunk->size) return &chunk->rows[at];
        at -= chunk->size;
    }
    while (!exhausted_) {
        auto chunk = take_ready();
        if (!chunk) {
            exhausted_ = true;
            break;
        }
        held_.push_back(std::move(chunk));
        if (at < held_.back()->size) return &held_.back()->rows[at];
        at -= held_.back()->size;
    }
    return nullptr;
}

void StoredRows::pop() {
    if (held_.empty() && !peek()) return;
    if (++at_ < held_.front()->size) return;
    at_ = 0;
    // spare_ is shared with the reader thread.
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(held_.front()));  // its strings keep their room for the next chunk
    held_.pop_front();
}

void StagedRows::add(const std::string& relative, const Entry& entry, std::string_view state, const EntryRow* old) {
    std::size_t texts = relative.size() + entry.extension.size() + entry.title.size() + entry.author.size() +
                        entry.title_source.size() + entry.author_source.size();
    // Reserves the worst case: a flag byte, three integers and seven length or prefix varints at
    // up to 10 bytes each, plus the texts.
    std::string& out = room(1 + 3 * 10 + 7 * 10 + texts);
    // Bit 0 marks a directory, bit 1 an old row whose first_seen follows, bit 2 a full row, and
    // bits 4 and 5 hold the state.
    out += static_cast<char>((entry.kind == "dir" ? 1 : 0) | (old ? 2 : 0) | 4 | (state_code(state) << 4));
    put_integer(out, entry.size);
    put_integer(out, entry.modified);
    if (old) put_integer(out, old->first_seen);
    put_relative(out, relative);
    for (std::string_view t : {std::string_view(entry.extension),
                               std::string_view(entry.title), std::string_view(entry.author),
                               std::string_view(entry.title_source), std::string_view(entry.author_source)})
        put_text(out, t);
    ++count_;
}

void StagedRows::add_state(const EntryRow& old, std::string_view state) {
    std::string& out = room(1 + 2 * 10 + old.relative.size());
    // Bit 2 is clear, so decode reads only the path.
    out += static_cast<char>((old.kind == "dir" ? 1 : 0) | (state_code(state) << 4));
    put_relative(out, old.relative);
    ++count_;
}

void StagedRows::put_relative(std::string& out, std::string_view relative) {
    // Writes the prefix shared with the last staged path, then the rest; after a\b\c.txt,
    // a\b\d.txt writes 4 and d.txt. Decoding must therefore follow staging order with one relative
    // buffer.
    std::size_t shared = 0;
    std::size_t most = std::min(relative.size(), last_.size());
    while (shared < most && relative[shared] == last_[shared]) ++shared;
    put_varint(out, shared);
    put_text(out, relative.substr(shared));
    last_.assign(relative);
}

std::string& StagedRows::room(std::size_t bytes) {
    if (blocks_.empty() || blocks_.back().size() + bytes > blocks_.back().capacity()) {
        // Blocks grow from 4 KiB to 1 MiB: a small root holds little, a large one allocates seldom.
        std::size_t size = blocks_.empty() ? 4096 : std::min<std::size_t>(blocks_.back().capacity() * 2, 1 << 20);
        blocks_.emplace_back();
        blocks_.back().reserve(std::max(size, bytes));
    }
    return blocks_.back();
}

StagedRow StagedRows::decode(const std::string& block, std::size_t& at, std::string& relative) {
    auto varint = [&]() {
        std::uint64_t n = 0;
        for (int shift = 0;; shift += 7) {
            auto b = static_cast<unsigned char>(block[at++]);
            n |= std::uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return n;
        }
    };
    auto integer = [&]() {
        std::uint64_t z = varint();
        // ~(z & 1) + 1 is zero or all ones, so 1 decodes to -1 and 4 to 2.
        return static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
    };
    auto text = [&]() {
        std::size_t n = varint();
        // The view points into block.
        std::string_view t(block.data() + at, n);
        at += n;
        return t;
    };
    auto path = [&]() -> std::string_view {
        std::size_t shared = varint();
        // The caller's buffer is cut to the shared prefix and extended; the returned view points
        // into it.
        relative.resize(shared);
        relative.append(text());
        return relative;
    };
    static constexpr std::string_view STATES[] = {"available", "error", "missing"};
    StagedRow r;
    auto flags = static_cast<unsigned char>(block[at++]);
    r.dir = flags & 1;
    r.replaces = flags & 2;
    r.state = STATES[(flags >> 4) & 3];
    if (!(flags & 4)) {
        r.relative = path();
        return r;
    }
    r.size = integer();
    r.modified = integer();
    if (r.replaces) r.first_seen = integer();
    r.relative = path();
    r.extension = text();
    r.title = text();
    r.author = text();
    r.title_source = text();
    r.author_source = text();
    return r;
}

}  // namespace ombrelis
