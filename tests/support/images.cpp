/*
 * Test picture helpers. image_bytes paints a two-colour picture with Qt and encodes it through
 * encoded, while with_exif_orientation and with_repeated_last_scan splice raw JPEG bytes. png_file
 * and png_bomb build PNG files by hand with zlib, sharing chunk and png_of_stream; png_data_size
 * gives the filtered data size a decoder expects. decode and Decoded::pixel read results back
 * through QImage.
 */
#include "support/images.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <vector>
#include <stdexcept>

namespace ombrelis::testing {

// Colours are 0xRRGGBB through QRgb. For width 5 the right colour starts at column 2 and covers
// three columns; width 1 is all left colour.
std::string image_bytes(int width, int height, const char* format, unsigned left, unsigned right, int quality) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(QRgb(left)));
    if (width > 1) {
        QPainter painter(&image);
        painter.fillRect(width / 2, 0, width - width / 2, height, QColor::fromRgb(QRgb(right)));
    }
    return encoded(image, format, quality);
}

// The encoded bytes are copied out of the QByteArray; a failed write throws.
std::string encoded(const QImage& image, const char* format, int quality, bool progressive) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QByteArray(format));
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image)) throw std::runtime_error("cannot encode a test picture");
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

std::string with_exif_orientation(const std::string& jpeg, int orientation) {
    // APP1 "Exif": a big-endian TIFF header and one IFD holding the orientation (tag 0x0112, SHORT).
    std::string app1("\xFF\xE1\x00\x22" "Exif\0\0" "MM\x00\x2A\x00\x00\x00\x08" "\x00\x01"
                     "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x00\x00\x00" "\x00\x00\x00\x00", 36);
    app1[29] = char(orientation);
    // The APP1 segment goes right after the two-byte start-of-image marker.
    return jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

std::string with_repeated_last_scan(const std::string& jpeg, int times) {
    // rfind finds the last start-of-scan marker; the last two bytes are taken to be the
    // end-of-image marker.
    std::size_t last = jpeg.rfind("\xFF\xDA");
    if (last == std::string::npos || jpeg.size() < 4) throw std::runtime_error("no scan in the JPEG");
    std::string scan = jpeg.substr(last, jpeg.size() - 2 - last);  // up to the end-of-image marker
    // The output keeps the scan once and adds it times more: times = 2 leaves the last scan three
    // times.
    std::string out = jpeg.substr(0, jpeg.size() - 2);
    out.reserve(out.size() + scan.size() * std::size_t(times) + 2);
    for (int i = 0; i < times; ++i) out += scan;
    return out + "\xFF\xD9";
}

namespace {

// Big-endian, as PNG stores its lengths and CRCs.
void put32(std::string& out, std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) out += char((v >> shift) & 0xff);
}

// The length counts only the data, while the CRC covers the type and the data.
void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, std::uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// Samples per pixel: 0 grey, 2 RGB, 3 palette index, 4 grey and alpha, 6 RGBA.
int channels(int colour_type) {
    switch (colour_type) {
    case 0: case 3: return 1;
    case 4: return 2;
    case 2: return 3;
    case 6: return 4;
    default: throw std::runtime_error("no such PNG colour type");
    }
}

std::string png_of_stream(int width, int height, int bit_depth, int colour_type, bool interlaced,
                          const std::string& zlib_stream, std::size_t size) {
    std::string out("\x89PNG\r\n\x1A\n", 8);
    std::string header;
    put32(header, std::uint32_t(width));
    put32(header, std::uint32_t(height));
    header += char(bit_depth);
    header += char(colour_type);
    // Compression method and filter method are both zero.
    header += std::string("\0\0", 2);
    header += char(interlaced ? 1 : 0);
    chunk(out, "IHDR", header);
    // Colour type 3 gets a two-entry palette so a decoder has one to index.
    if (colour_type == 3) chunk(out, "PLTE", std::string("\x00\x00\x00\xff\xff\xff", 6));
    // IDAT chunks hold at most size bytes each; an empty stream writes no IDAT.
    for (std::size_t at = 0; at < zlib_stream.size(); at += size)
        chunk(out, "IDAT", zlib_stream.substr(at, size));
    chunk(out, "IEND", "");
    return out;
}

}  // namespace

// raw must already carry a filter byte at the start of each row; it is deflated at level 9.
std::string png_file(int width, int height, int bit_depth, int colour_type, bool interlaced, const std::string& raw,
                     std::size_t size) {
    uLongf length = compressBound(uLong(raw.size()));
    std::string deflated(length, '\0');
    if (compress2(reinterpret_cast<Bytef*>(deflated.data()), &length, reinterpret_cast<const Bytef*>(raw.data()),
                  uLong(raw.size()), 9) != Z_OK)
        throw std::runtime_error("cannot deflate a test picture");
    deflated.resize(length);
    return png_of_stream(width, height, bit_depth, colour_type, interlaced, deflated, size);
}

// Each row is one filter byte plus its packed bits rounded up to bytes: 10x3 at 8-bit grey gives 3
// * (1 + 10) = 33.
std::uint64_t png_data_size(int width, int height, int bit_depth, int colour_type, bool interlaced) {
    // The Adam7 passes: first column and row, and their steps; or the whole picture at once.
    using Pass = std::array<int, 4>;
    const std::vector<Pass> passes = interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                                : std::vector<Pass>{{0, 0, 1, 1}};
    std::uint64_t total = 0;
    for (const Pass& p : passes) {
        std::uint64_t columns = 0, rows = 0;
        for (int x = p[0]; x < width; x += p[2]) ++columns;
        for (int y = p[1]; y < height; y += p[3]) ++rows;
        // Small interlaced pictures skip empty passes; at width 1 the passes starting at column 4,
        // 2 or 1 have no columns.
        if (columns == 0 || rows == 0) continue;
        std::uint64_t bits = columns * std::uint64_t(bit_depth * channels(colour_type));
        total += rows * (1 + (bits + 7) / 8);
    }
    return total;
}

std::string png_bomb(int width, int height, std::uint64_t inflated) {
    // A megabyte of zeros deflated once and ended by a full flush, which lets nothing after it
    // refer back: the stream repeats that piece, then ends with the check of all those zeros.
    constexpr std::uint64_t PIECE = 1 << 20;
    std::string zeros(PIECE, '\0'), piece(PIECE, '\0');
    z_stream z{};
    // Raw deflate (window bits -15), since the zlib header is written by hand below.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = uInt(PIECE);
    z.next_out = reinterpret_cast<Bytef*>(piece.data());
    z.avail_out = uInt(piece.size());
    deflate(&z, Z_FULL_FLUSH);
    piece.resize(piece.size() - z.avail_out);
    // For 2.5 MiB of zeros the piece repeats twice and the tail deflates the remaining 0.5 MiB,
    // finishing the stream.
    std::uint64_t rest = inflated % PIECE;
    // The 64 spare bytes are headroom over deflateBound.
    std::string tail(deflateBound(&z, uLong(rest)) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = uInt(rest);
    z.next_out = reinterpret_cast<Bytef*>(tail.data());
    z.avail_out = uInt(tail.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("cannot deflate a test picture");
    tail.resize(tail.size() - z.avail_out);
    deflateEnd(&z);
    std::string stream("\x78\xDA", 2);  // zlib header: deflate, 32 KiB window, best compression
    stream.reserve(stream.size() + piece.size() * (inflated / PIECE) + tail.size() + 4);
    for (std::uint64_t i = 0; i < inflated / PIECE; ++i) stream += piece;
    stream += tail;
    // Adler-32 of n zeros: the first sum stays 1, the second counts the bytes.
    put32(stream, std::uint32_t((inflated % 65521) << 16 | 1));
    // 8-bit grey, not interlaced, in IDAT chunks of 1 MiB.
    return png_of_stream(width, height, 8, 0, false, stream, 1 << 20);
}

// Decodes the stored bytes again on each call and masks off alpha.
unsigned Decoded::pixel(int x, int y) const {
    QImage image = QImage::fromData(QByteArray::fromRawData(png.data(), qsizetype(png.size())));
    return image.pixel(x, y) & 0xffffffu;
}

// fromRawData does not copy; the Decoded keeps the encoded bytes so that pixel can decode them
// later.
Decoded decode(const std::string& bytes) {
    QImage image = QImage::fromData(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
    if (image.isNull()) throw std::runtime_error("not a picture");
    return Decoded{image.width(), image.height(), image.hasAlphaChannel(), bytes};
}

}  // namespace ombrelis::testing
