// clean and normalized: the forms in which titles, authors and file names are kept and compared.
#include <unicode/utf8.h>

#include "core/book_metadata/book_metadata.hpp"
#include "core/text.hpp"

namespace ombrelis {

std::string clean(std::string_view value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(value.data());
    const auto length = static_cast<std::int32_t>(value.size());
    std::string out;
    out.reserve(std::min<std::size_t>(value.size(), TEXT_LIMIT * 4));
    std::size_t count = 0;  // code points written
    bool pending_space = false;
    for (std::int32_t i = 0; i < length && count < TEXT_LIMIT;) {
        std::int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, length, c);
        // Invalid bytes are kept as they are and count as one character each.
        if (c >= 0 && is_unicode_space(static_cast<char32_t>(c))) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) {
            out.push_back(' ');
            pending_space = false;
            if (++count == TEXT_LIMIT) break;
        }
        out.append(value.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        ++count;
    }
    return out;
}

std::string normalized(std::string_view value) { return nfc(fold(clean(value))); }

}  // namespace ombrelis
