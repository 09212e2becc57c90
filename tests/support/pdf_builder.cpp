/*
 * Builds PDF files for tests in two ways. write_pdf makes a one-page document with qpdf and lets
 * its writer lay out, pack into object streams or encrypt the result. write_object_stream_pdf
 * writes every byte itself, so a test can pick the object stream's filter, pad compressed streams
 * with long runs of zeros, chain older cross-reference sections and apply a predictor to the
 * cross-reference rows. Hand-built data flows through Pipeline stages that end in a Pl_Buffer;
 * LzwEncoder and Ascii85Encoder sit beside qpdf's own Flate and RunLength stages. xmp_packet gives
 * text that write_pdf can store as the catalogue's /Metadata stream.
 */
#ifdef OMBRELIS_HAVE_PDF
#include "support/pdf_builder.hpp"

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_RunLength.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <fstream>
#include <memory>
#include <unordered_map>

#include "core/text.hpp"
#include "support/epub_builder.hpp"

namespace ombrelis::testing {

namespace {

// UTF-16BE with a byte order mark, for code points of the Basic Multilingual Plane.
std::string utf16_text(const std::string& utf8) {
    // Each code point becomes two bytes, high byte first. For example, "é" (C3 A9) has one extra
    // byte: code = 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is written as 00 E9.
    std::string out("\xFE\xFF", 2);
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned code = c;
        // A lead byte of 0xE0 or more takes two continuation bytes, 0xC0 to 0xDF takes one, and
        // anything lower is a single ASCII byte.
        int extra = c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) code = c & (extra == 2 ? 0x0F : 0x1F);
        for (int k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
        i += static_cast<std::size_t>(extra) + 1;
        out.push_back(static_cast<char>(code >> 8));
        out.push_back(static_cast<char>(code & 0xFF));
    }
    return out;
}

std::string deflated(const std::string& data) {
    Pl_Buffer buffer("deflated");
    Pl_Flate flate("deflate", &buffer, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // finish flushes the compressor and finishes the buffer; the buffer holds nothing readable
    // before that.
    flate.finish();
    auto result = buffer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(result->getBuffer()), result->getSize());
}

// LZW as PDF writes it (early change): a clear code first, codes of 9 to 12 bits, a new clear code
// before the table fills, the end code last.
class LzwEncoder final : public Pipeline {
public:
    // The clear code 256 goes out at construction, so the stream always starts with one.
    explicit LzwEncoder(Pipeline* next) : Pipeline("lzw encoder", next) { emit(256); }
    void write(unsigned char const* data, size_t length) override {
        for (size_t i = 0; i < length; ++i) {
            unsigned byte = data[i];
            // With no string pending, the byte starts a new one, whose code is the byte itself.
            if (!pending_) {
                pending_ = byte + 1;
                continue;
            }
            unsigned current = pending_ - 1;
            // The key is the current string's code shifted left 8 bits, plus the next byte. For
            // example, code 65 followed by 66 gives 65 × 256 + 66 = 16706.
            auto found = table_.find((current << 8) | byte);
            if (found != table_.end()) {
                pending_ = found->second + 1;
                continue;
            }
            emit(current);
            // The table is reset at code 4000, so codes never need more than 12 bits. The code
            // just emitted still uses the old width.
            if (next_code_ == 4000) {
                emit(256);
                table_.clear();
                next_code_ = 258;
                width_ = 9;
            } else {
                table_[(current << 8) | byte] = next_code_;
                // The width grows when code 511 is added, one code before 512 would need it, which
                // is the early change. The next code after 511 is therefore written in 10 bits.
                if (next_code_ == 511 || next_code_ == 1023 || next_code_ == 2047) ++width_;
                ++next_code_;
            }
            pending_ = byte + 1;
        }
    }
    void finish() override {
        // The pending string's code goes out first, then the end code 257.
        if (pending_) emit(pending_ - 1);
        emit(257);
        // Leftover bits are padded with zeros on the right to fill one last byte.
        if (count_ > 0) {
            unsigned char last = static_cast<unsigned char>(bits_ << (8 - count_));
            getNext()->write(&last, 1);
        }
        getNext()->finish();
    }

private:
    void emit(unsigned code) {
        // Codes are packed most significant bit first; at most 7 leftover bits plus a 12-bit code
        // fit in an unsigned.
        bits_ = (bits_ << width_) | code;
        count_ += width_;
        while (count_ >= 8) {
            count_ -= 8;
            unsigned char byte = static_cast<unsigned char>(bits_ >> count_);
            getNext()->write(&byte, 1);
        }
        // Only the bits not yet written are kept.
        bits_ &= (1U << count_) - 1U;
    }
    std::unordered_map<unsigned, unsigned> table_;
    unsigned pending_ = 0;  // the code of the string being matched, plus one; 0 when none
    unsigned next_code_ = 258;
    unsigned width_ = 9;
    unsigned bits_ = 0;
    unsigned count_ = 0;
};

// ASCII base-85, "z" for a group of four zero bytes, "~>" at the end.
class Ascii85Encoder final : public Pipeline {
public:
    explicit Ascii85Encoder(Pipeline* next) : Pipeline("ascii85 encoder", next) {}
    void write(unsigned char const* data, size_t length) override {
        for (size_t i = 0; i < length; ++i) {
            // Bytes are gathered four at a time; a full group is encoded at once.
            group_[count_++] = data[i];
            if (count_ == 4) emit(4);
        }
    }
    void finish() override {
        if (count_ > 0) emit(count_);
        getNext()->write(reinterpret_cast<const unsigned char*>("~>"), 2);
        getNext()->finish();
    }

private:
    void emit(std::size_t bytes) {
        // A short final group is padded with zeros, and only bytes + 1 of its five digits are
        // written.
        for (std::size_t i = bytes; i < 4; ++i) group_[i] = 0;
        std::uint32_t value = 0;
        for (unsigned char byte : group_) value = (value << 8) | byte;
        // "z" stands only for a full group; a short group of zeros is still written as digits.
        if (bytes == 4 && value == 0) {
            getNext()->write(reinterpret_cast<const unsigned char*>("z"), 1);
        } else {
            unsigned char digits[5];
            // Digits are filled from the right by dividing by 85, each offset from '!'. For
            // example, a value of 85 gives 0, 0, 0, 1, 0, written as "!!!\"!".
            for (int i = 4; i >= 0; --i, value /= 85) digits[i] = static_cast<unsigned char>('!' + value % 85);
            getNext()->write(digits, bytes + 1);
        }
        count_ = 0;
    }
    unsigned char group_[4] = {};
    std::size_t count_ = 0;
};

// `head` then `zeros` zero bytes, compressed with `filter`, written a chunk at a time.
std::string compressed(const std::string& filter, const std::string& head, std::uint64_t zeros) {
    Pl_Buffer buffer("compressed");
    std::unique_ptr<Pipeline> encoder;
    // Any other filter name, "/FlateDecode" included, is deflated.
    if (filter == "/LZWDecode") {
        encoder = std::make_unique<LzwEncoder>(&buffer);
    } else if (filter == "/ASCII85Decode") {
        encoder = std::make_unique<Ascii85Encoder>(&buffer);
    } else if (filter == "/RunLengthDecode") {
        encoder = std::make_unique<Pl_RunLength>("run length", &buffer, Pl_RunLength::a_encode);
    } else {
        encoder = std::make_unique<Pl_Flate>("deflate", &buffer, Pl_Flate::a_deflate);
    }
    encoder->write(reinterpret_cast<const unsigned char*>(head.data()), head.size());
    // One zero-filled chunk of 1 MiB is reused, so huge runs of zeros are compressed without ever
    // being held in memory.
    const std::string chunk(1 << 20, '\0');
    for (std::uint64_t left = zeros; left > 0;) {
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        encoder->write(reinterpret_cast<const unsigned char*>(chunk.data()), take);
        left -= take;
    }
    encoder->finish();
    auto result = buffer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(result->getBuffer()), result->getSize());
}

// For example, "Ab" becomes "<4162>"; every byte is written as two hex digits, whatever its value.
std::string hex_string(const std::string& text) {
    std::string out = "<";
    char digits[3];
    for (unsigned char c : text) {
        std::snprintf(digits, sizeof digits, "%02X", c);
        out += digits;
    }
    return out + ">";
}

// Cross-reference rows of `width` bytes encoded for a predictor: TIFF (each byte less its left
// neighbour) or PNG with the row types 0 to 4 in turn.
std::string predicted(const std::string& rows, std::size_t width, int predictor) {
    // Predictor 1 means no prediction, so the rows are returned as given.
    if (predictor == 1) return rows;
    std::string out;
    for (std::size_t start = 0; start < rows.size(); start += width) {
        auto raw = [&](std::size_t row_start, std::size_t i) -> int {
            return static_cast<unsigned char>(rows[row_start + i]);
        };
        std::size_t row = start / width;
        // Predictor 2 stores each byte less its left neighbour, wrapping modulo 256 through the
        // char cast; the first byte of a row is unchanged.
        if (predictor == 2) {
            for (std::size_t i = 0; i < width; ++i)
                out.push_back(static_cast<char>(raw(start, i) - (i > 0 ? raw(start, i - 1) : 0)));
            continue;
        }
        // The filter type rotates with the row number: row 0 None, 1 Sub, 2 Up, 3 Average, 4
        // Paeth, then row 5 None again. Each row starts with its type byte.
        int type = static_cast<int>(row % 5);
        out.push_back(static_cast<char>(type));
        for (std::size_t i = 0; i < width; ++i) {
            // a is the left byte, b the byte above and c the byte above-left; any of them outside
            // the data counts as 0.
            int a = i > 0 ? raw(start, i - 1) : 0;
            int b = row > 0 ? raw(start - width, i) : 0;
            int c = (i > 0 && row > 0) ? raw(start - width, i - 1) : 0;
            int p = a + b - c;
            // Picks whichever of a, b and c is closest to a + b − c, with ties going to a, then b.
            // For example, a=10, b=20, c=15 gives p=15, and c is chosen at distance 0.
            int paeth = (std::abs(p - a) <= std::abs(p - b) && std::abs(p - a) <= std::abs(p - c)) ? a
                        : std::abs(p - b) <= std::abs(p - c)                                    ? b
                                                                                                 : c;
            // Average rounds down: a=3, b=4 predicts 3.
            int prediction[] = {0, a, b, (a + b) / 2, paeth};
            out.push_back(static_cast<char>(raw(start, i) - prediction[type]));
        }
    }
    return out;
}

}  // namespace

void write_object_stream_pdf(const std::filesystem::path& path, const ObjectStreamPdf& spec) {
    std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    // Offsets are indexed by object number, 1 to 5; slot 0 stays unused.
    std::vector<std::size_t> offsets(6, 0);
    auto object = [&](int number, const std::string& dictionary, const std::string& data) {
        offsets[static_cast<std::size_t>(number)] = out.size();
        out += std::to_string(number) + " 0 obj\n" + dictionary;
        // Stream keywords are written when there is data, or when the dictionary declares a
        // /Length, so an empty stream still gets its stream and endstream.
        if (!data.empty() || dictionary.find("/Length") != std::string::npos)
            out += "\nstream\n" + data + "\nendstream";
        out += "\nendobj\n";
    };
    object(1, "<< /Type /Catalog /Pages 2 0 R >>", "");
    object(2, "<< /Type /Pages /Kids [] /Count 0 >>", "");
    // The header pairs each object number with its offset from /First. Object 4, the info
    // dictionary, sits at 0, and each tiny object, numbered from 100, follows. For example, a
    // 40-byte info gives "4 0 100 40 101 42 ".
    std::string header = "4 0 ";
    std::string info =
        "<< /Title " + hex_string(spec.title) + " /Author " + hex_string(spec.author) + spec.info_extra + " >> ";
    std::string body = info;
    for (std::uint64_t i = 0; i < spec.tiny_objects; ++i) {
        header += std::to_string(100 + i) + " " + std::to_string(body.size()) + " ";
        body += "0 ";
    }
    // The padding zeros are compressed after the body, so they inflate along with it, while /N and
    // /First cover only the header and body.
    std::string objects = compressed(spec.filter, header + body, spec.padding);
    object(3,
           "<< /Type /ObjStm /N " + std::to_string(1 + spec.tiny_objects) + " /First " + std::to_string(header.size()) +
               " /Filter " + spec.filter +
               " /Length " + std::to_string(objects.size()) + " >>",
           objects);

    // Older sections, each reached through the /Prev of the one after it.
    std::optional<std::size_t> previous;
    // Each older section is a cross-reference stream of all-zero rows, 7 bytes per entry to match
    // /W [1 4 2]. These sections are numbered from 6 up.
    for (int k = 0; k < spec.older_sections; ++k) {
        std::size_t at = out.size();
        std::string free_rows = compressed("/FlateDecode", "", spec.older_section_entries * 7);
        out += std::to_string(6 + k) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(spec.older_section_entries) +
               " /W [1 4 2] /Root 1 0 R /Filter /FlateDecode /Length " + std::to_string(free_rows.size()) +
               (previous ? " /Prev " + std::to_string(*previous) : "") + " >>\nstream\n" + free_rows +
               "\nendstream\nendobj\n";
        // The section's offset is kept so that the next section, and at last object 5, names it as
        // /Prev.
        previous = at;
    }

    offsets[5] = out.size();
    std::string rows;
    // A row is a type byte, a 4-byte big-endian field and a 2-byte second field, as /W [1 4 2]
    // declares.
    auto row = [&](int type, std::size_t field, int second) {
        rows.push_back(static_cast<char>(type));
        for (int shift = 24; shift >= 0; shift -= 8) rows.push_back(static_cast<char>((field >> shift) & 0xFF));
        rows.push_back(static_cast<char>((second >> 8) & 0xFF));
        rows.push_back(static_cast<char>(second & 0xFF));
    };
    // Entry 0 is free, with generation 65535.
    row(0, 0, 65535);
    for (int number = 1; number <= 3; ++number) row(1, offsets[static_cast<std::size_t>(number)], 0);
    row(2, 3, 0);  // object 4: the first object of object stream 3
    row(1, offsets[5], 0);
    // The rows are predicted, then deflated together with xref_padding zero bytes that follow
    // them.
    std::string xref = compressed("/FlateDecode", predicted(rows, 7, spec.xref_predictor), spec.xref_padding);
    std::string parameters = spec.xref_predictor == 1
                                 ? ""
                                 : " /DecodeParms << /Predictor " + std::to_string(spec.xref_predictor) + " /Columns 7 >>";
    object(5,
           "<< /Type /XRef /Size 6 /W [1 4 2] /Root 1 0 R /Info 4 0 R /Filter /FlateDecode" + parameters +
               (previous ? " /Prev " + std::to_string(*previous) : "") +
               " /Length " + std::to_string(xref.size()) + " >>",
           xref);
    // startxref names object 5, the final cross-reference stream.
    out += "startxref\n" + std::to_string(offsets[5]) + "\n%%EOF\n";
    if (spec.trailing_startxref_comment) out += "%startxref\n";

    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
}

std::string xmp_packet(const std::vector<std::pair<std::string, std::string>>& titles,
                       const std::vector<std::string>& creators) {
    std::string out =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
    // An empty list leaves out its whole element; every text passes through xml_escaped.
    if (!titles.empty()) {
        out += "   <dc:title><rdf:Alt>\n";
        for (const auto& [lang, text] : titles)
            out += "    <rdf:li xml:lang=\"" + lang + "\">" + xml_escaped(text) + "</rdf:li>\n";
        out += "   </rdf:Alt></dc:title>\n";
    }
    if (!creators.empty()) {
        out += "   <dc:creator><rdf:Seq>\n";
        for (const auto& creator : creators) out += "    <rdf:li>" + xml_escaped(creator) + "</rdf:li>\n";
        out += "   </rdf:Seq></dc:creator>\n";
    }
    out += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return out;
}

void write_pdf(const std::filesystem::path& path, const PdfSpec& spec) {
    std::filesystem::create_directories(path.parent_path());
    QPDF pdf;
    pdf.emptyPDF();
    // A 612 × 792 point page, which is US Letter.
    auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);

    auto text = [&](const std::string& value) {
        // With info_not_strings, values are stored as names, so a title "Dune" becomes /Dune
        // instead of a string.
        if (spec.info_not_strings) return QPDFObjectHandle::newName("/" + value);
        // utf16 stores the exact bytes of utf16_text, byte order mark included; otherwise qpdf
        // picks the encoding.
        return spec.utf16 ? QPDFObjectHandle::newString(utf16_text(value)) : QPDFObjectHandle::newUnicodeString(value);
    };
    if (!spec.without_info) {
        auto info = QPDFObjectHandle::newDictionary();
        info.replaceKey("/Producer", QPDFObjectHandle::newString("tests"));
        if (spec.title) info.replaceKey("/Title", text(*spec.title));
        if (spec.author) info.replaceKey("/Author", text(*spec.author));
        pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
    }
    if (spec.xmp) {
        auto stream = QPDFObjectHandle::newStream(&pdf);
        // The packet is deflated here and marked /FlateDecode; preserve mode below keeps these
        // bytes exactly as built.
        if (spec.compress_xmp) {
            stream.replaceStreamData(deflated(*spec.xmp), QPDFObjectHandle::newName("/FlateDecode"),
                                     QPDFObjectHandle::newNull());
        } else {
            stream.replaceStreamData(*spec.xmp, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        }
        stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        pdf.getRoot().replaceKey("/Metadata", stream);
    }

    // The writer keeps the file name it is given: it must outlive the writer.
    const std::string file_name = path_utf8(path);
    QPDFWriter writer(pdf, file_name.c_str());
    // A static ID makes each run write the same bytes; it is switched off again when a password is
    // set.
    writer.setStaticID(true);
    if (spec.object_streams) writer.setObjectStreamMode(qpdf_o_generate);
    // Leave stream data exactly as given (the compressed packet must stay compressed as built).
    writer.setStreamDataMode(qpdf_s_preserve);
    if (spec.user_password) {
        writer.setStaticID(false);
        // R6 is AES-256 encryption, with "owner" as the owner password. Every permission is
        // granted, full printing included, and the metadata is encrypted too.
        writer.setR6EncryptionParameters(spec.user_password->c_str(), "owner", true, true, true, true, true, true,
                                         qpdf_r3p_full, true);
    }
    writer.write();
}

}  // namespace ombrelis::testing
#endif
