#pragma once
// Cleaning text as it is read: white-space runs collapsed to one space, the ends trimmed, the
// result cut to TEXT_LIMIT code points. Internal to book metadata (the XML reader keeps every
// element's text in this form, so no caller ever copies a whole subtree's text).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ombrelis {

inline constexpr std::size_t TEXT_LIMIT = 4096;  // longest title or author kept, in code points

// Takes text in pieces and keeps its cleaned form; once TEXT_LIMIT code points are kept, further
// pieces are ignored at no cost. Pieces must split the text between UTF-8 sequences.
class Cleaner {
public:
    void feed(std::string_view piece);
    // One white-space run seen by the caller: the same as feeding it.
    void space() { pending_space_ = !out_.empty(); }
    bool full() const { return count_ >= TEXT_LIMIT; }
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
    std::size_t count_ = 0;  // code points kept
    bool pending_space_ = false;
};

// Cleaned values joined with " / " in order, empty ones dropped, and exact repeats too when asked
// (the first occurrence stays); the result cleaned. Linear in what it reads: repeats are found by
// hashing, and no value is looked at once the result is longer than can be kept.
std::string joined(const std::vector<std::string_view>& values, bool drop_repeats);

}  // namespace ombrelis
