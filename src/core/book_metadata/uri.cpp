/*
 * Splits a URI reference into scheme, network location, path and query, dropping any fragment, and
 * separately decodes percent-escapes. Splitting works on the raw text, so an escaped '#' or '?'
 * stays inside its part until it is decoded.
 */
#include "core/book_metadata/uri.hpp"

#include <algorithm>
#include <cctype>

namespace ombrelis {

namespace {

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// Value of one hex digit in either case, or -1, which percent_decoded takes as a malformed escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<UriReference> split_uri(std::string_view text) {
    std::string url;
    // Leading control characters and spaces are not part of a reference; tabs and line breaks
    // inside one are dropped.
    std::size_t begin = 0;
    while (begin < text.size() && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    for (char c : text.substr(begin))
        if (c != '\t' && c != '\r' && c != '\n') url.push_back(c);
    UriReference out;
    // A scheme needs at least one character before the colon, a letter first and only scheme
    // characters; "mailto:x" yields scheme "mailto", while "1a:b" and ":b" keep the colon in the
    // path.
    auto colon = url.find(':');
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0])) &&
        std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
        out.scheme = url.substr(0, colon);
        url.erase(0, colon + 1);
    }
    // For "//host:80/a?b" the netloc is "host:80" and "/a?b" goes on; with no '/', '?' or '#'
    // after the host, the whole remainder is the netloc.
    if (url.starts_with("//")) {
        auto end = url.find_first_of("/?#", 2);
        out.netloc = url.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        url.erase(0, end == std::string::npos ? url.size() : end);
        bool open = out.netloc.find('[') != std::string::npos;
        bool close = out.netloc.find(']') != std::string::npos;
        if (open != close) return std::nullopt;  // an unbalanced IPv6 literal
    }
    // The fragment is cut first, so a '?' after '#' never starts a query: "a#b?c" gives path "a"
    // and no query.
    if (auto hash = url.find('#'); hash != std::string::npos) url.erase(hash);
    if (auto question = url.find('?'); question != std::string::npos) {
        out.query = url.substr(question + 1);
        url.erase(question);
    }
    out.path = std::move(url);
    return out;
}

// Percent-escapes decoded as UTF-8 bytes; a malformed escape stays as written.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The test i + 2 < size ensures both digits exist: "%41" becomes one byte, while a
        // trailing "%4" is copied as written.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace ombrelis
