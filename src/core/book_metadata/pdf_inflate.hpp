#pragma once
// Bounds on what the compressed streams of a PDF may inflate to while the PDF reader reads it.
// Internal to book metadata; only in builds with the PDF reader.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/book_metadata/book_metadata.hpp"

namespace ombrelis::pdf_inflate {

struct Limits {
    std::uint64_t stream = PDF_STREAM_INFLATE_LIMIT;  // what one decoding step of one stream may give
    std::uint64_t total = PDF_INFLATE_LIMIT;          // what all of them may give during one reading
};

// Replaces the reader's decoders of the expanding stream formats (Flate and LZW with their
// predictors, run length, base 85) with ones that count what they give against the budget of the calling
// thread. Done once for the process, before the first reading; the reader's decoder table is
// global, so nothing may decode a stream on another thread while it is first called.
void install();

// While alive, every stream that the reader decodes on this thread counts against `limits`. Past
// them the decoder fails (the reader only takes that for a damaged stream) and the budget keeps
// the reason, for the caller to act on. One per reading, on the stack of the reading thread.
class Budget {
public:
    explicit Budget(const Limits& limits);
    ~Budget();
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;

    const Limits& limits() const { return limits_; }
    // Why a decoder stopped, when one did.
    const std::optional<std::string>& exceeded() const { return exceeded_; }

    // Counts `length` more bytes given by one decoding step that has already given `stream_bytes`;
    // throws std::length_error past a limit. Without a budget on this thread, only the default
    // limit of one stream applies.
    static void count(std::uint64_t& stream_bytes, std::size_t length);

private:
    Limits limits_;
    std::uint64_t total_ = 0;
    std::optional<std::string> exceeded_;
    Budget* outer_;
};

// The pair embedded in a PDF, read under other limits than the defaults.
std::optional<BookPair> pdf_metadata(const std::filesystem::path& path, const Limits& limits,
                                     const BookOpener& opener = nullptr);

}  // namespace ombrelis::pdf_inflate
