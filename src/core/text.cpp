#include "core/text.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/normalizer2.h>
#include <unicode/bytestream.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace ombrelis {

namespace {

// Full case folding of a run of non-ASCII UTF-8 (invalid bytes become U+FFFD), appended to out.
// Short runs (an accented letter or a word) stay on the stack.
void fold_run(std::string_view run, std::string& out) {
    constexpr int32_t SMALL = 128;
    char16_t small_wide[SMALL], small_folded[SMALL * 3];
    std::u16string big_wide, big_folded;
    char16_t* wide = small_wide;
    char16_t* folded = small_folded;
    int32_t capacity = SMALL * 3;
    // UTF-8 never takes fewer code units in UTF-16 than bytes, so the byte count bounds the length.
    auto bytes_in = static_cast<int32_t>(run.size());
    if (bytes_in > SMALL) {
        big_wide.resize(run.size());
        big_folded.resize(run.size() * 3);
        wide = big_wide.data();
        folded = big_folded.data();
        capacity = static_cast<int32_t>(big_folded.size());
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(wide, bytes_in, &length, run.data(), bytes_in, 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return;
    // Folding can lengthen the text (ß becomes ss), by three times at most.
    int32_t folded_length = u_strFoldCase(folded, capacity, wide, length, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return;
    int32_t bytes = 0;
    u_strToUTF8(nullptr, 0, &bytes, folded, folded_length, &status);
    status = U_ZERO_ERROR;  // the measuring call reports an overflow
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(bytes));
    u_strToUTF8(out.data() + at, bytes, nullptr, folded, folded_length, &status);
}

// Names are mostly ASCII: runs are found and lowered eight bytes at a time.
constexpr std::uint64_t ONES = 0x0101010101010101ull;
constexpr std::uint64_t HIGH = 0x8080808080808080ull;

std::uint64_t load8(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The end of the run of ASCII bytes that starts at text[i]: within a word, the first byte with its
// high bit set is the lowest one (words are read little-endian).
static_assert(std::endian::native == std::endian::little);
std::size_t ascii_run_end(std::string_view text, std::size_t i) {
    for (; i + 8 <= text.size(); i += 8)
        if (std::uint64_t high = load8(text.data() + i) & HIGH)
            return i + static_cast<std::size_t>(std::countr_zero(high) / 8);
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

// Lowers A-Z in n ASCII bytes. In a word of bytes below 0x80, adding 0x3F sets the high bit of the
// bytes from 'A' up and adding 0x25 that of the bytes above 'Z', without carries.
void lower_word(char* at) {
    std::uint64_t w = load8(at);
    std::uint64_t upper = (w + 0x3F * ONES) & ~(w + 0x25 * ONES) & HIGH;
    w |= upper >> 2;
    std::memcpy(at, &w, 8);
}

void lower_ascii(char* text, std::size_t n) {
    if (n < 8) {
        for (std::size_t k = 0; k < n; ++k)
            if (text[k] >= 'A' && text[k] <= 'Z') text[k] = static_cast<char>(text[k] - 'A' + 'a');
        return;
    }
    for (std::size_t k = 0; k + 8 <= n; k += 8) lower_word(text + k);
    // Lowering twice changes nothing, so the last word may overlap the one before.
    if (n % 8) lower_word(text + n - 8);
}

// Whether a well-formed two-byte sequence (U+0080 to U+07FF) starts at text[i].
bool two_byte_at(std::string_view text, std::size_t i) {
    auto lead = static_cast<unsigned char>(text[i]);
    return lead >= 0xC2 && lead <= 0xDF && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80;
}

char32_t two_byte_value(std::string_view text, std::size_t i) {
    return (static_cast<char32_t>(static_cast<unsigned char>(text[i]) & 0x1F) << 6) |
           (static_cast<unsigned char>(text[i + 1]) & 0x3F);
}

// The full folding of one character, as ICU gives it; the longest of U+0080 to U+07FF is three
// characters of two bytes (U+0390, U+03B0).
struct Folded {
    unsigned char size = 0;
    char bytes[7] = {};
    // Neither combines with nor reorders around a neighbour, and is composed already (combining
    // class 0, NFC quick check "yes"): text made only of these and ASCII is its own NFC.
    bool composed = false;
};
using FoldTable = std::array<Folded, 0x800 - 0x80>;

const icu::Normalizer2* nfc_normalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
}

bool composed_alone(char32_t c) {
    const icu::Normalizer2* n = nfc_normalizer();
    if (!n || u_getCombiningClass(static_cast<UChar32>(c)) != 0) return false;
    UErrorCode status = U_ZERO_ERROR;
    bool yes = n->quickCheck(icu::UnicodeString(static_cast<UChar32>(c)), status) == UNORM_YES;
    return U_SUCCESS(status) && yes;
}

const FoldTable& fold_table() {
    static const FoldTable table = [] {
        FoldTable t;
        for (char32_t c = 0x80; c < 0x800; ++c) {
            const char utf8[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
            std::string folded;
            fold_run(std::string_view(utf8, 2), folded);
            auto& entry = t[c - 0x80];
            if (folded.size() > sizeof entry.bytes) std::abort();  // ICU grew a folding: the table must grow too
            entry.size = static_cast<unsigned char>(folded.size());
            std::memcpy(entry.bytes, folded.data(), folded.size());
            entry.composed = composed_alone(c);
        }
        return t;
    }();
    return table;
}

// Folding is free of context, so it goes code point by code point: ASCII is lowered in place,
// a two-byte character (Latin, Greek, Cyrillic, Hebrew, Arabic) is read from a table folded
// once by ICU, and only runs of longer or invalid sequences go through ICU. The search folds
// the text of every catalogued file, and a third of the names of a French library hold an
// accented letter. Splitting runs before a two-byte lead changes nothing ICU would produce:
// such a byte is never a continuation, so an invalid sequence always ends before it.
// With `composed_only`, the text must be its own NFC at a glance (ASCII and composed two-byte
// characters, the bulk of names): false, with some of it appended, at the first character that
// needs a closer look.
template <bool composed_only>
bool fold_loop(std::string& out, std::string_view text) {
    const FoldTable& table = fold_table();
    std::size_t i = 0;
    const std::size_t size = text.size();
    while (i < size) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            std::size_t end = ascii_run_end(text, i);
            std::size_t at = out.size();
            out.append(text.data() + i, end - i);
            lower_ascii(out.data() + at, end - i);
            i = end;
            continue;
        }
        if (two_byte_at(text, i)) {
            const auto& folded = table[two_byte_value(text, i) - 0x80];
            if (composed_only && !folded.composed) return false;
            out.append(folded.bytes, folded.size);
            i += 2;
            continue;
        }
        if (composed_only) return false;
        std::size_t end = i + 1;
        while (end < size && static_cast<unsigned char>(text[end]) >= 0x80 && !two_byte_at(text, end)) ++end;
        fold_run(text.substr(i, end - i), out);
        i = end;
    }
    return true;
}

}  // namespace

std::string fold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    fold_append(out, text);
    return out;
}

void fold_append(std::string& out, std::string_view text) { fold_loop<false>(out, text); }

std::string fold_composed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    fold_composed_append(out, text);
    return out;
}

void fold_composed_append(std::string& out, std::string_view text) {
    const std::size_t at = out.size();
    if (fold_loop<true>(out, text)) return;
    out.resize(at);
    // Most other text (curly quotes, dashes, CJK) is composed too, which ICU tells without a copy.
    const icu::Normalizer2* n = nfc_normalizer();
    UErrorCode status = U_ZERO_ERROR;
    const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
    if (!n || n->isNormalizedUTF8(piece, status) || U_FAILURE(status)) {
        fold_append(out, text);
        return;
    }
    std::string composed;
    icu::StringByteSink<std::string> sink(&composed, static_cast<int32_t>(text.size()));
    status = U_ZERO_ERROR;
    n->normalizeUTF8(0, piece, sink, nullptr, status);
    fold_append(out, U_SUCCESS(status) ? std::string_view(composed) : text);
}

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString r = n->normalize(s, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    r.toUTF8String(out);
    return out;
}

bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string trim(std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(p, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(p, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::vector<std::string> split_white_space(std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    std::vector<std::string> parts;
    int32_t start = 0, i = 0;
    while (i < length) {
        int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) {
            if (at > start) parts.emplace_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
            start = i;
        }
    }
    if (length > start) parts.emplace_back(text.substr(static_cast<std::size_t>(start)));
    return parts;
}

std::string path_utf8(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace ombrelis
