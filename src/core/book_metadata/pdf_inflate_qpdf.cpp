// Bounded decoders for qpdf. qpdf inflates the object streams and cross-reference streams it needs
// to open a file without any limit, so its decoders of the expanding formats are replaced by ours:
// the same decoding (qpdf's own inflater and run-length decoder where they are public, our LZW and
// base-85 decoders and predictors where they are not), with every step's output counted. Hex
// decoding only shrinks and is left to qpdf.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_RunLength.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFStreamFilter.hh>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/book_metadata/pdf_inflate.hpp"

namespace ombrelis::pdf_inflate {

namespace {

// The innermost live Budget of this thread. Each Budget makes itself current on construction and
// restores the one it replaced on destruction.
thread_local Budget* current = nullptr;

// Without a budget on this thread, the default limit for one stream applies.
std::uint64_t stream_limit() { return current ? current->limits().stream : PDF_STREAM_INFLATE_LIMIT; }

// Passes a decoder's output on, counted.
class Bound final : public Pipeline {
public:
    // Each decoding step gets its own Bound, so written_ counts that step's output alone.
    explicit Bound(Pipeline* next) : Pipeline("inflate bound", next) {}
    void write(unsigned char const* data, size_t length) override {
        // The count is taken before passing the bytes on, so a write that would cross a limit
        // throws and none of its bytes reach the next pipeline.
        Budget::count(written_, length);
        getNext()->write(data, length);
    }
    void finish() override { getNext()->finish(); }

private:
    std::uint64_t written_ = 0;
};

// Bytes of one row of `columns` pixels of `colors` samples of `bits` bits; refuses a row longer
// than one stream may be, since a row is held whole.
std::size_t row_bytes(int columns, int colors, int bits) {
    if (columns < 1 || colors < 1) throw std::runtime_error("predictor with invalid /Columns or /Colors");
    std::uint64_t samples = static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(colors);
    // This compares samples * bits with limit * 8 without forming the product, which could
    // overflow. Callers check bits first, so it is never zero. Example: 1000 columns, 3 colours, 8
    // bits gives 3000 bytes; 10 columns of 1 bit gives (10 + 7) / 8 = 2 bytes.
    if (samples > stream_limit() * 8 / static_cast<std::uint64_t>(bits))
        throw std::length_error("predictor row longer than " + std::to_string(stream_limit()) + " bytes");
    return static_cast<std::size_t>((samples * static_cast<std::uint64_t>(bits) + 7) / 8);
}

// Rows of a PNG predictor: a filter-type byte, then the row predicted from its left and upper
// neighbours (the row above the first is zeros). A last partial row is completed with zeros.
class PngPredictor final : public Pipeline {
public:
    PngPredictor(Pipeline* next, int columns, int colors, int bits) : Pipeline("png predictor", next) {
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
            throw std::runtime_error("PNG predictor with /BitsPerComponent not 1, 2, 4, 8 or 16");
        row_ = row_bytes(columns, colors, bits);
        // Bytes from one pixel to the same byte of its left neighbour, at least 1 for pixels
        // smaller than a byte: 3 colours of 8 bits give 3, 1 colour of 1 bit gives 1. Index 0 of
        // current_ is the filter-type byte.
        pixel_ = std::max<std::size_t>(1, (static_cast<std::size_t>(colors) * static_cast<std::size_t>(bits) + 7) / 8);
        current_.assign(row_ + 1, 0);
        above_.assign(row_ + 1, 0);
    }
    void write(unsigned char const* data, size_t length) override {
        while (length > 0) {
            // Input arrives in chunks of any size. Bytes go into current_ until it holds the
            // filter byte plus a full row.
            std::size_t take = std::min(length, current_.size() - filled_);
            std::copy(data, data + take, current_.begin() + static_cast<std::ptrdiff_t>(filled_));
            filled_ += take;
            data += take;
            length -= take;
            if (filled_ == current_.size()) emit_row();
        }
    }
    void finish() override {
        // filled_ > 0 means at least the filter byte arrived. The rest of the row is zeros.
        if (filled_ > 0) {
            std::fill(current_.begin() + static_cast<std::ptrdiff_t>(filled_), current_.end(), 0);
            emit_row();
        }
        getNext()->finish();
    }

private:
    // Decoding is done in place, left to right, so left(i) reads bytes already decoded. up is the
    // previous decoded row, all zeros before the first row.
    void emit_row() {
        unsigned char* row = current_.data() + 1;
        const unsigned char* up = above_.data() + 1;
        auto left = [&](std::size_t i) -> int { return i >= pixel_ ? row[i - pixel_] : 0; };
        auto upper_left = [&](std::size_t i) -> int { return i >= pixel_ ? up[i - pixel_] : 0; };
        switch (current_[0]) {
            case 1:
                for (std::size_t i = 0; i < row_; ++i) row[i] = static_cast<unsigned char>(row[i] + left(i));
                break;
            case 2:
                for (std::size_t i = 0; i < row_; ++i) row[i] = static_cast<unsigned char>(row[i] + up[i]);
                break;
            case 3:
                // The sum is taken in int, so two bytes of 255 average to 255 without wrapping
                // before the halving.
                for (std::size_t i = 0; i < row_; ++i) row[i] = static_cast<unsigned char>(row[i] + (left(i) + up[i]) / 2);
                break;
            case 4:
                for (std::size_t i = 0; i < row_; ++i) {
                    int a = left(i), b = up[i], c = upper_left(i);
                    int p = a + b - c;
                    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    // On ties, the left byte wins over the upper one, and the upper one over the
                    // upper-left one.
                    int predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    row[i] = static_cast<unsigned char>(row[i] + predicted);
                }
                break;
            default:  // 0, and unknown types, which are passed as they are
                break;
        }
        getNext()->write(row, row_);
        // The decoded row becomes the one above. The old upper row is zeroed and reused for the
        // next input.
        current_.swap(above_);
        std::fill(current_.begin(), current_.end(), 0);
        filled_ = 0;
    }

    std::size_t row_ = 0;
    std::size_t pixel_ = 1;
    std::vector<unsigned char> current_;
    std::vector<unsigned char> above_;
    std::size_t filled_ = 0;
};

// Rows of the TIFF predictor: each sample is the difference from the same colour's sample of the
// pixel on its left, modulo its bit width. A last partial row is completed with zeros.
class TiffPredictor final : public Pipeline {
public:
    TiffPredictor(Pipeline* next, int columns, int colors, int bits)
        : Pipeline("tiff predictor", next), columns_(columns), colors_(colors), bits_(bits) {
        if (bits < 1 || bits > 64) throw std::runtime_error("TIFF predictor with invalid /BitsPerComponent");
        size_ = row_bytes(columns, colors, bits);
        row_.reserve(size_);
    }
    void write(unsigned char const* data, size_t length) override {
        while (length > 0) {
            std::size_t take = std::min(length, size_ - row_.size());
            row_.insert(row_.end(), data, data + take);
            data += take;
            length -= take;
            if (row_.size() == size_) emit_row();
        }
    }
    void finish() override {
        if (!row_.empty()) {
            row_.resize(size_, 0);
            emit_row();
        }
        getNext()->finish();
    }

private:
    // previous is reset for each row, so a row's first pixel is predicted from zero. In the 8-bit
    // path, byte i belongs to colour i % colors; with 3 colours, bytes 0, 3, 6… chain together.
    void emit_row() {
        std::vector<std::uint64_t> previous(static_cast<std::size_t>(colors_), 0);
        if (bits_ == 8) {
            for (std::size_t i = 0; i < size_; ++i) {
                auto& prev = previous[i % previous.size()];
                row_[i] = static_cast<unsigned char>(row_[i] + prev);
                prev = row_[i];
            }
            getNext()->write(row_.data(), size_);
        } else {
            // A mask of 64 ones is built directly, because shifting by 64 is undefined. Example
            // with 4 bits: differences 0xF then 0x2 give 0xF and (0x2 + 0xF) & 0xF = 0x1.
            std::uint64_t mask = bits_ == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits_) - 1;
            // out starts as zeros and put only sets bits, so the padding bits at the end of a row
            // stay zero.
            std::vector<unsigned char> out(size_, 0);
            std::size_t at = 0;  // bit position, the same in and out
            auto get = [&] {
                std::uint64_t value = 0;
                for (int k = 0; k < bits_; ++k, ++at) value = (value << 1) | ((row_[at / 8] >> (7 - at % 8)) & 1U);
                return value;
            };
            auto put = [&](std::uint64_t value, std::size_t from) {
                for (int k = bits_ - 1; k >= 0; --k, ++from)
                    if ((value >> k) & 1U) out[from / 8] = static_cast<unsigned char>(out[from / 8] | (0x80U >> (from % 8)));
            };
            for (int column = 0; column < columns_; ++column)
                for (auto& prev : previous) {
                    std::size_t from = at;
                    std::uint64_t value = (get() + prev) & mask;
                    put(value, from);
                    prev = value;
                }
            getNext()->write(out.data(), size_);
        }
        row_.clear();
    }

    int columns_;
    int colors_;
    int bits_;
    std::size_t size_ = 0;
    std::vector<unsigned char> row_;
};

// LZW as PDF uses it: codes of 9 to 12 bits, 256 clears the table, 257 ends the data; with early
// change the code width grows one code sooner. The table keeps each string as its prefix code and
// last byte, so it never holds more than 4096 small entries.
class LzwDecoder final : public Pipeline {
public:
    LzwDecoder(Pipeline* next, bool early_change) : Pipeline("lzw decoder", next), delta_(early_change ? 1 : 0) {}
    void write(unsigned char const* data, size_t length) override {
        for (std::size_t i = 0; i < length; ++i) {
            // A code is at least 9 bits wide, so one input byte completes at most one code. bits_
            // never holds more than width_ + 7 ≤ 19 bits.
            bits_ = (bits_ << 8) | data[i];
            available_ += 8;
            if (available_ >= width_) {
                available_ -= width_;
                unsigned code = (bits_ >> available_) & ((1U << width_) - 1U);
                bits_ &= (1U << available_) - 1U;
                handle(code);
            }
        }
    }
    void finish() override { getNext()->finish(); }

private:
    struct Entry {
        unsigned prefix;
        unsigned char last;
        unsigned char first;
        unsigned length;
    };

    unsigned char first_char(unsigned code) const {
        if (code < 256) return static_cast<unsigned char>(code);
        // Codes 256 and 257 have no string, so first_char refuses them.
        if (code > 257 && code - 258 < table_.size()) return table_[code - 258].first;
        throw std::runtime_error("LZW: invalid code " + std::to_string(code));
    }
    unsigned length_of(unsigned code) const { return code < 256 ? 1U : table_[code - 258].length; }

    void handle(unsigned code) {
        if (end_) return;
        if (code == 256) {
            table_.clear();
            width_ = 9;
        } else if (code == 257) {
            end_ = true;
        } else {
            // last_ is 256 right after a clear and at the start, so the first code after one only
            // outputs and adds no entry.
            if (last_ != 256) {
                std::size_t size = table_.size();
                unsigned char next = 0;
                if (code < 256) {
                    next = static_cast<unsigned char>(code);
                } else if (code - 258 > size) {
                    throw std::runtime_error("LZW: bad code received");
                } else {
                    // A code for the entry being made starts like the previous string.
                    next = first_char(code - 258 == size ? last_ : code);
                }
                unsigned index = 258 + static_cast<unsigned>(size);
                // Entry 4096 would need 13-bit codes, which PDF's LZW does not have.
                if (index == 4096) throw std::runtime_error("LZW: table full");
                table_.push_back({last_, next, first_char(last_), length_of(last_) + 1});
                unsigned change = index + delta_;
                // Without early change, the width grows once entry 511, 1023 or 2047 is added.
                // With it, this happens one entry earlier, at 510, 1022 or 2046.
                if (change == 511 || change == 1023 || change == 2047) ++width_;
            }
            if (code < 256) {
                unsigned char byte = static_cast<unsigned char>(code);
                getNext()->write(&byte, 1);
            } else {
                if (code - 258 >= table_.size()) throw std::runtime_error("LZW: table overflow");
                // Each entry is one byte longer than its prefix, so entry k holds at most k − 256
                // bytes, and entry 4095 at most 3839, within out_. The prefix chain is written
                // from the back.
                std::size_t at = length_of(code);
                unsigned walk = code;
                while (walk >= 258) {
                    const Entry& entry = table_[walk - 258];
                    out_[--at] = entry.last;
                    walk = entry.prefix;
                }
                out_[--at] = static_cast<unsigned char>(walk);
                getNext()->write(out_.data(), length_of(code));
            }
        }
        last_ = code;
    }

    unsigned delta_;
    unsigned width_ = 9;
    std::uint32_t bits_ = 0;
    unsigned available_ = 0;
    unsigned last_ = 256;
    bool end_ = false;
    std::vector<Entry> table_;
    std::array<unsigned char, 4096> out_{};
};

// ASCII base-85: groups of five characters give four bytes, "z" four zero bytes, "~>" ends the
// data, white space is skipped; a last partial group gives one byte less than its characters.
class Ascii85Decoder final : public Pipeline {
public:
    explicit Ascii85Decoder(Pipeline* next) : Pipeline("ascii85 decoder", next) {}
    void write(unsigned char const* data, size_t length) override {
        // Bytes after "~>" are ignored, both in this call and in later ones.
        for (std::size_t i = 0; i < length && end_ < 2; ++i) {
            unsigned char c = data[i];
            // ">" must follow "~" at once. White space between them is refused.
            if (end_ == 1) {
                if (c != '>') throw std::runtime_error("broken end-of-data sequence in base 85 data");
                flush();
                end_ = 2;
            } else if (c == ' ' || c == '\f' || c == '\v' || c == '\t' || c == '\r' || c == '\n') {
                continue;
            } else if (c == '~') {
                end_ = 1;
            } else if (c == 'z') {
                if (count_ != 0) throw std::runtime_error("unexpected z during base 85 decode");
                static constexpr unsigned char zeros[4] = {0, 0, 0, 0};
                getNext()->write(zeros, 4);
            } else if (c < 33 || c > 117) {
                throw std::runtime_error("character out of range during base 85 decode");
            } else {
                group_[count_++] = c;
                if (count_ == 5) flush();
            }
        }
    }
    void finish() override {
        flush();
        getNext()->finish();
    }

private:
    void flush() {
        if (count_ == 0) return;
        std::uint64_t value = 0;
        // Missing characters of a partial group count as 'u', the highest digit. Five digits can
        // exceed 32 bits, so the value is kept in 64 bits and only its low four bytes are used.
        for (unsigned char c : group_) value = value * 85 + (c - 33U);
        unsigned char bytes[4];
        for (int i = 3; i >= 0; --i, value >>= 8) bytes[i] = static_cast<unsigned char>(value & 0xFF);
        // A group of n characters gives n − 1 bytes: three characters give two bytes, a lone
        // character none.
        std::size_t length = count_ - 1;
        count_ = 0;
        group_.fill('u');
        getNext()->write(bytes, length);
    }

    std::array<unsigned char, 5> group_{'u', 'u', 'u', 'u', 'u'};
    std::size_t count_ = 0;
    int end_ = 0;  // 1 after "~", 2 after "~>"
};

// /FlateDecode, /LZWDecode (with their /DecodeParms), /RunLengthDecode and /ASCII85Decode,
// accepting the same parameters as qpdf's own filters.
class BoundedFilter final : public QPDFStreamFilter {
public:
    enum class Kind { flate, lzw, run_length, ascii85 };
    explicit BoundedFilter(Kind kind) : kind_(kind) {}

    bool setDecodeParms(QPDFObjectHandle parameters) override {
        if (kind_ == Kind::run_length || kind_ == Kind::ascii85) return QPDFStreamFilter::setDecodeParms(parameters);
        // Absent or non-dictionary parameters leave the defaults: no predictor, 1 colour, 8 bits,
        // early change.
        if (parameters.isNull() || !parameters.isDictionary()) return true;
        bool usable = true;
        for (const auto& key : parameters.getKeys()) {
            auto value = parameters.getKey(key);
            bool integer = value.isInteger();
            int number = integer ? value.getIntValueAsInt() : 0;
            if (key == "/Predictor") {
                predictor_ = number;
                // Only predictor 1, 2 and 10 to 15 are accepted. A non-integer value of any
                // parameter makes the whole set unusable.
                usable = usable && integer && (number == 1 || number == 2 || (number >= 10 && number <= 15));
            } else if (key == "/Columns" || key == "/Colors" || key == "/BitsPerComponent") {
                (key == "/Columns" ? columns_ : key == "/Colors" ? colors_ : bits_) = number;
                usable = usable && integer;
            } else if (kind_ == Kind::lzw && key == "/EarlyChange") {
                early_change_ = number == 1;
                usable = usable && integer && (number == 0 || number == 1);
            }
        }
        // /Columns has no default here, so a predictor without it is refused.
        return usable && !(predictor_ > 1 && columns_ == 0);
    }

    // The chain is built from its end: Bound wraps next, an optional predictor writes into Bound,
    // and the decoder writes into the predictor. The decoder is returned as the entry point, so
    // Bound counts bytes after prediction. The filter owns every pipeline it builds, and each call
    // adds new ones.
    Pipeline* getDecodePipeline(Pipeline* next) override {
        pipelines_.push_back(std::make_unique<Bound>(next));
        if (kind_ == Kind::flate || kind_ == Kind::lzw) {
            if (predictor_ >= 10 && predictor_ <= 15) {
                pipelines_.push_back(std::make_unique<PngPredictor>(pipelines_.back().get(), columns_, colors_, bits_));
            } else if (predictor_ == 2) {
                pipelines_.push_back(std::make_unique<TiffPredictor>(pipelines_.back().get(), columns_, colors_, bits_));
            }
        }
        Pipeline* after = pipelines_.back().get();
        switch (kind_) {
            case Kind::flate:
                pipelines_.push_back(std::make_unique<Pl_Flate>("bounded inflate", after, Pl_Flate::a_inflate));
                break;
            case Kind::lzw:
                pipelines_.push_back(std::make_unique<LzwDecoder>(after, early_change_));
                break;
            case Kind::run_length:
                pipelines_.push_back(std::make_unique<Pl_RunLength>("bounded run length", after, Pl_RunLength::a_decode));
                break;
            case Kind::ascii85:
                pipelines_.push_back(std::make_unique<Ascii85Decoder>(after));
                break;
        }
        return pipelines_.back().get();
    }

    bool isSpecializedCompression() override { return kind_ == Kind::run_length; }

private:
    Kind kind_;
    int predictor_ = 1;
    int columns_ = 0;
    int colors_ = 1;
    int bits_ = 8;
    bool early_change_ = true;
    std::vector<std::unique_ptr<Pipeline>> pipelines_;
};

}  // namespace

void install() {
    static std::once_flag once;
    // Replaces qpdf's filter factories for these four names. Each factory call makes a fresh
    // BoundedFilter, so parameters and pipelines are never shared between streams.
    std::call_once(once, [] {
        auto factory = [](BoundedFilter::Kind kind) {
            return [kind] { return std::static_pointer_cast<QPDFStreamFilter>(std::make_shared<BoundedFilter>(kind)); };
        };
        QPDF::registerStreamFilter("/FlateDecode", factory(BoundedFilter::Kind::flate));
        QPDF::registerStreamFilter("/LZWDecode", factory(BoundedFilter::Kind::lzw));
        QPDF::registerStreamFilter("/RunLengthDecode", factory(BoundedFilter::Kind::run_length));
        QPDF::registerStreamFilter("/ASCII85Decode", factory(BoundedFilter::Kind::ascii85));
    });
}

Budget::Budget(const Limits& limits) : limits_(limits), outer_(current) { current = this; }

// The previous budget is restored, so budgets on one thread must end in the reverse order of their
// creation, as stack objects do.
Budget::~Budget() { current = outer_; }

void Budget::count(std::uint64_t& stream_bytes, std::size_t length) {
    Budget* budget = current;
    std::uint64_t limit = stream_limit();
    std::string reason;
    // This compares with the remaining room instead of adding, so nothing overflows. stream_bytes
    // never passes limit, since it grows only after this check. Example: limit 100, 90 given, 11
    // more gives 11 > 10, so it throws.
    if (length > limit - stream_bytes) {
        reason = "a compressed stream inflates to more than " + std::to_string(limit) + " bytes";
    } else if (budget && length > budget->limits_.total - budget->total_) {
        reason = "compressed streams inflate to more than " + std::to_string(budget->limits_.total) + " bytes in all";
    }
    if (!reason.empty()) {
        // Only the first reason is kept. A later failure of another stream does not replace it.
        if (budget && !budget->exceeded_) budget->exceeded_ = reason;
        throw std::length_error(reason);
    }
    stream_bytes += length;
    if (budget) budget->total_ += length;
}

}  // namespace ombrelis::pdf_inflate
