#pragma once
// URI references as package documents write them (manifest and guide hrefs): split into their
// parts, then percent-decoded. Shared by the book metadata reader and the EPUB cover finder.
#include <optional>
#include <string>
#include <string_view>

namespace ombrelis {

// A URI reference split into its parts; the fragment is dropped.
struct UriReference {
    std::string scheme, netloc, path, query;
};
// No value when the reference cannot be split (an unbalanced IPv6 literal).
std::optional<UriReference> split_uri(std::string_view text);
// Percent-escapes decoded as UTF-8 bytes; a malformed escape stays as written.
std::string percent_decoded(std::string_view text);

}  // namespace ombrelis
