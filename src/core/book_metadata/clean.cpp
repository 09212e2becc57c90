// clean and normalized: the forms in which titles, authors and file names are kept and compared.
#include <unicode/utf8.h>

#include <unordered_set>

#include "core/book_metadata/book_metadata.hpp"
#include "core/book_metadata/clean.hpp"
#include "core/text.hpp"

namespace ombrelis {

void Cleaner::feed(std::string_view piece) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(piece.data());
    const auto length = static_cast<std::int32_t>(piece.size());
    for (std::int32_t i = 0; i < length && count_ < TEXT_LIMIT;) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, length, c);
        // Invalid bytes are kept as they are and count as one character each.
        if (c >= 0 && is_unicode_space(static_cast<char32_t>(c))) {
            space();
            continue;
        }
        if (pending_space_) {
            out_.push_back(' ');
            pending_space_ = false;
            if (++count_ == TEXT_LIMIT) break;
        }
        out_.append(piece.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        ++count_;
    }
}

std::string clean(std::string_view value) {
    Cleaner cleaner;
    cleaner.feed(value);
    return cleaner.take();
}

std::string joined(const std::vector<std::string_view>& values, bool drop_repeats) {
    std::unordered_set<std::string_view> seen;
    std::string out;
    for (auto value : values) {
        // A code point takes at most four bytes: past this, cleaning cuts what follows anyway.
        if (out.size() >= 4 * TEXT_LIMIT) break;
        if (value.empty() || (drop_repeats && !seen.insert(value).second)) continue;
        if (!out.empty()) out += " / ";
        out += value;
    }
    return clean(out);
}

std::string normalized(std::string_view value) { return nfc(fold(clean(value))); }

}  // namespace ombrelis
