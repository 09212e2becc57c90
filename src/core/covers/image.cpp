// Making a picture: bounded, sniffed, upright, downscaled and encoded as PNG with Qt Gui's image
// reader and writer, which need no application object and run on any thread.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QSysInfo>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <span>
#include <vector>

#include "core/covers/covers.hpp"

namespace ombrelis {

namespace {

enum class ImageFormat { jpeg, png };

std::optional<ImageFormat> sniff(std::string_view data) {
    if (data.size() >= 3 && data.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3)) return ImageFormat::jpeg;
    if (data.size() >= 8 && data.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) return ImageFormat::png;
    return std::nullopt;
}

unsigned byte_at(std::string_view data, std::size_t at) { return static_cast<unsigned char>(data[at]); }

// The number of scans of a JPEG whose markers run to its end-of-image marker; none for a cut-off
// one, which the decoder would fill with grey and call a success.
std::optional<int> jpeg_scans(std::string_view data) {
    std::size_t at = 2;
    const std::size_t n = data.size();
    int scans = 0;
    while (true) {
        while (at < n && byte_at(data, at) != 0xFF) ++at;  // stray bytes between segments are tolerated
        while (at < n && byte_at(data, at) == 0xFF) ++at;
        if (at >= n) return std::nullopt;
        unsigned marker = byte_at(data, at++);
        if (marker == 0xD9) return scans;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (at + 2 > n) return std::nullopt;
        std::size_t length = byte_at(data, at) << 8 | byte_at(data, at + 1);
        if (length < 2) return std::nullopt;
        at += length;
        if (at > n) return std::nullopt;
        if (marker == 0xDA) {
            ++scans;
            // Entropy-coded data runs to the next marker that is neither a stuffed zero nor a restart;
            // memchr skips to each 0xFF many bytes at a time (this scan covers the whole file).
            while (true) {
                const void* found = at < n ? std::memchr(data.data() + at, 0xFF, n - at) : nullptr;
                if (!found) return std::nullopt;
                at = std::size_t(static_cast<const char*>(found) - data.data());
                if (at + 1 >= n) return std::nullopt;
                unsigned next = byte_at(data, at + 1);
                if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) break;
                at += 2;
            }
        }
    }
}

// A JPEG of more scans is refused. A progressive encoder writes about ten (libjpeg's script), and
// scan-optimising ones a few dozen at most; but every scan costs the decoder a pass over the whole
// picture, and a repeated short scan costs a few bytes: a small file could keep it busy for minutes.
constexpr int JPEG_SCANS = 64;

std::uint32_t big_endian32(std::string_view data, std::size_t at) {
    return std::uint32_t(byte_at(data, at)) << 24 | byte_at(data, at + 1) << 16 | byte_at(data, at + 2) << 8 |
           byte_at(data, at + 3);
}

// Bytes of image data that a PNG's header says it holds: for each row of each pass (the whole
// picture, or the seven of Adam7 interlacing), a filter byte and the row's pixels. None for a
// header the decoder would refuse anyway.
std::optional<std::uint64_t> png_data_size(std::string_view header) {
    const std::uint64_t width = big_endian32(header, 0), height = big_endian32(header, 4);
    const unsigned depth = byte_at(header, 8), colour = byte_at(header, 9), interlace = byte_at(header, 12);
    unsigned channels = 0;
    switch (colour) {
    case 0: channels = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
    case 3: channels = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
    case 2: channels = depth == 8 || depth == 16 ? 3 : 0; break;
    case 4: channels = depth == 8 || depth == 16 ? 2 : 0; break;
    case 6: channels = depth == 8 || depth == 16 ? 4 : 0; break;
    default: break;
    }
    if (!channels || interlace > 1 || width == 0 || height == 0) return std::nullopt;
    struct Pass {
        unsigned x, y, dx, dy;
    };
    static constexpr Pass WHOLE[] = {{0, 0, 1, 1}};
    static constexpr Pass ADAM7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::uint64_t total = 0;
    for (const Pass& p : interlace ? std::span<const Pass>(ADAM7) : std::span<const Pass>(WHOLE)) {
        if (width <= p.x || height <= p.y) continue;  // a pass without pixels has no rows
        const std::uint64_t columns = (width - p.x + p.dx - 1) / p.dx, rows = (height - p.y + p.dy - 1) / p.dy;
        total += rows * (1 + (columns * depth * channels + 7) / 8);
    }
    return total;
}

// Whether the PNG's chunks run to its IEND chunk, and its image data inflates to no more than its
// header says it holds. The decoder stops taking rows there but goes on inflating whatever follows
// to its end: ten megabytes of zlib can ask for ten gigabytes of inflating. So the data is
// inflated here first, into a small scratch buffer, and never much past that size; a sound
// picture pays one more inflating of its data, a small part of decoding it.
bool png_sound(std::string_view data) {
    std::vector<std::string_view> idat;
    std::optional<std::uint64_t> expected;
    std::size_t at = 8;
    bool ended = false;
    while (!ended && at + 12 <= data.size()) {
        const std::uint64_t length = big_endian32(data, at);
        const std::string_view type = data.substr(at + 4, 4);
        if (length > data.size() - at - 12) return false;
        const std::string_view body = data.substr(at + 8, std::size_t(length));
        if (at == 8) {
            if (type != "IHDR" || length != 13) return false;
            expected = png_data_size(body);
            if (!expected) return false;
        } else if (type == "IDAT") {
            idat.push_back(body);
        }
        ended = type == "IEND";
        at += 12 + std::size_t(length);
    }
    if (!ended || !expected) return false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    std::vector<unsigned char> scratch(1 << 16);
    std::uint64_t inflated = 0;
    bool sound = true, finished = false;
    for (std::string_view chunk : idat) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        z.avail_in = uInt(chunk.size());
        while (z.avail_in > 0 && !finished && sound) {
            z.next_out = scratch.data();
            z.avail_out = uInt(scratch.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            inflated += scratch.size() - z.avail_out;
            finished = rc == Z_STREAM_END;
            sound = inflated <= *expected && (rc == Z_OK || rc == Z_STREAM_END);
        }
        if (finished || !sound) break;
    }
    inflateEnd(&z);
    return sound;
}

// Keys' cubic convolution (a = -0.5), the usual "bicubic" kernel.
double cubic(double x) {
    constexpr double a = -0.5;
    x = std::fabs(x);
    if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
    return 0.0;
}

// The weights of one resampling direction: for each output pixel, the first input pixel and the
// weights of the input pixels it is made of. When shrinking, the kernel is widened by the scale so
// that every input pixel contributes (no aliasing).
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;  // `width` per output pixel
    int width = 0;
};

Taps taps(int in, int out) {
    const double scale = double(in) / out;
    const double spread = std::max(scale, 1.0);
    const double support = 2.0 * spread;
    Taps t;
    t.width = int(std::ceil(support)) * 2 + 1;
    t.first.resize(out);
    t.count.resize(out);
    t.weights.assign(std::size_t(out) * t.width, 0.0f);
    for (int i = 0; i < out; ++i) {
        double center = (i + 0.5) * scale;
        int lo = std::max(int(std::floor(center - support + 0.5)), 0);
        int hi = std::min(int(std::floor(center + support + 0.5)), in);
        hi = std::min(hi, lo + t.width);
        double total = 0;
        std::vector<double> w(std::size_t(hi - lo));
        for (int j = lo; j < hi; ++j) total += w[std::size_t(j - lo)] = cubic((j + 0.5 - center) / spread);
        t.first[i] = lo;
        t.count[i] = hi - lo;
        for (int j = 0; j < hi - lo; ++j)
            t.weights[std::size_t(i) * t.width + j] = float(total != 0 ? w[std::size_t(j)] / total : 0);
    }
    return t;
}

std::uint8_t clamp_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Separable bicubic resampling of a premultiplied 32-bit image. Rows are filtered across only as
// the pass down needs them, into a ring of as many rows as the kernel spans: no intermediate image
// of the input's height is made (on a cover, megabytes of fresh memory to fault in every time).
QImage bicubic(const QImage& source, int width, int height) {
    // The decoder's opaque 32-bit output is premultiplied as it stands and is read in place,
    // whatever its channel order (the filter treats the four bytes alike); others are converted.
    QImage::Format format = QImage::Format_RGBA8888_Premultiplied;
    switch (source.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied: format = QImage::Format_ARGB32_Premultiplied; break;
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied: break;
    default: return bicubic(source.convertToFormat(format), width, height);
    }
    const QImage& in = source;
    const int in_w = in.width(), in_h = in.height();
    const Taps across = taps(in_w, width);
    const Taps down = taps(in_h, height);
    const std::size_t row_floats = std::size_t(width) * 4;
    const int ring = down.width;  // no output row spans more input rows than this
    std::vector<float> rows(std::size_t(ring) * row_floats);
    std::vector<int> held(std::size_t(ring), -1);  // the input row in each place of the ring
    auto filtered = [&](int y) -> const float* {
        float* out = rows.data() + std::size_t(y % ring) * row_floats;
        if (held[std::size_t(y % ring)] == y) return out;
        held[std::size_t(y % ring)] = y;
        const std::uint8_t* line = in.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            const float* w = across.weights.data() + std::size_t(x) * across.width;
            const std::uint8_t* p = line + std::size_t(across.first[x]) * 4;
            float c0 = 0, c1 = 0, c2 = 0, c3 = 0;
            for (int k = 0; k < across.count[x]; ++k, p += 4) {
                c0 += w[k] * p[0];
                c1 += w[k] * p[1];
                c2 += w[k] * p[2];
                c3 += w[k] * p[3];
            }
            out[x * 4] = c0;
            out[x * 4 + 1] = c1;
            out[x * 4 + 2] = c2;
            out[x * 4 + 3] = c3;
        }
        return out;
    };
    // The byte that holds alpha: the last in memory for RGBA8888, the last of a 32-bit ARGB word.
    const int alpha_at = format == QImage::Format_ARGB32_Premultiplied && QSysInfo::ByteOrder == QSysInfo::BigEndian ? 0 : 3;
    QImage result(width, height, format);
    std::vector<float> sum(row_floats);
    for (int y = 0; y < height; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        const float* w = down.weights.data() + std::size_t(y) * down.width;
        for (int k = 0; k < down.count[y]; ++k) {
            const float* row = filtered(down.first[y] + k);
            for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += w[k] * row[i];
        }
        std::uint8_t* out = result.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const float* s = sum.data() + std::size_t(x) * 4;
            std::uint8_t alpha = clamp_byte(s[alpha_at]);
            // Overshoot of the kernel must not leave a colour brighter than its alpha allows.
            for (int c = 0; c < 4; ++c) out[x * 4 + c] = c == alpha_at ? alpha : std::min(clamp_byte(s[c]), alpha);
        }
    }
    return result;
}

// How many times the decoded JPEG should be larger than the final picture on each side before the
// bicubic pass: decoding at a reduced scale in the DCT is nearly free, and the margin keeps detail.
constexpr int DCT_MARGIN = 2;

// The size to ask the JPEG decoder for: the smallest M/8 scale whose output keeps the margin over
// the target, spelled so that the decoder picks exactly that scale (it takes the smallest scale at
// least as large as the size asked, and resamples on its own only when the size differs).
std::optional<QSize> jpeg_decode_size(QSize raw, QSize target) {
    for (int m = 1; m < 8; ++m) {
        int w = (raw.width() * m + 7) / 8, h = (raw.height() * m + 7) / 8;
        if (w < DCT_MARGIN * target.width() || h < DCT_MARGIN * target.height()) continue;
        double f = std::min(double(raw.width()) / w, double(raw.height()) / h);
        if (int(std::ceil(8 / f)) == m) return QSize(w, h);
        return QSize(raw.width() * m / 8, raw.height() * m / 8);
    }
    return std::nullopt;
}

bool swaps_sides(QImageIOHandler::Transformations transformation) {
    return transformation.testFlag(QImageIOHandler::TransformationRotate90);
}

}  // namespace

Box fitted_size(Box image, Box box) {
    if (image.width <= box.width && image.height <= box.height) return image;
    const double aspect = double(image.width) / image.height;
    // Of the two whole numbers around the exact side, the one whose proportions are closest.
    auto best = [](double exact, auto error) {
        int lo = int(std::floor(exact)), hi = int(std::ceil(exact));
        int pick = lo < 1 ? hi : (error(hi) < error(lo) ? hi : lo);
        return std::max(pick, 1);
    };
    if (double(box.width) / box.height >= aspect) {
        int width = best(box.height * aspect, [&](int n) { return std::fabs(aspect - double(n) / box.height); });
        return {width, box.height};
    }
    int height = best(box.width / aspect, [&](int n) { return std::fabs(aspect - double(box.width) / n); });
    return {box.width, height};
}

bool has_image_decoder() {
    static const bool available = [] {
        const auto formats = QImageReader::supportedImageFormats();
        return formats.contains(QByteArray("jpeg")) && formats.contains(QByteArray("png")) &&
               QImageWriter::supportedImageFormats().contains(QByteArray("png"));
    }();
    return available;
}

std::optional<std::string> thumbnail(std::string_view data, Box box) {
    if (data.size() > IMAGE_BYTES || box.width < 1 || box.height < 1) return std::nullopt;
    std::optional<ImageFormat> format = sniff(data);
    if (!format) return std::nullopt;
    if (*format == ImageFormat::jpeg) {
        std::optional<int> scans = jpeg_scans(data);
        if (!scans || *scans > JPEG_SCANS) return std::nullopt;
    } else if (!png_sound(data)) {
        return std::nullopt;
    }

    QByteArray bytes = QByteArray::fromRawData(data.data(), qsizetype(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, *format == ImageFormat::jpeg ? QByteArray("jpeg") : QByteArray("png"));
    reader.setAutoDetectImageFormat(false);  // the content decided, not a plugin's guess
    reader.setAutoTransform(true);
    const QSize raw = reader.size();
    if (!raw.isValid() || raw.width() > IMAGE_SIDE || raw.height() > IMAGE_SIDE ||
        std::int64_t(raw.width()) * raw.height() > IMAGE_PIXELS)
        return std::nullopt;

    const bool swapped = swaps_sides(reader.transformation());
    const Box upright = swapped ? Box{raw.height(), raw.width()} : Box{raw.width(), raw.height()};
    const Box target = fitted_size(upright, box);
    if (*format == ImageFormat::jpeg && target != upright) {
        QSize wanted = swapped ? QSize(target.height, target.width) : QSize(target.width, target.height);
        if (auto decode = jpeg_decode_size(raw, wanted)) reader.setScaledSize(*decode);
    }
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    if (image.width() != target.width || image.height() != target.height)
        image = bicubic(image, target.width, target.height);
    image = image.convertToFormat(QImage::Format_RGBA8888);

    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, QByteArray("png"));
    // Stored without compression: the picture only crosses to the event thread, where reading it
    // back is then a copy too; even zlib's fastest level took a tenth of a cover's time.
    writer.setQuality(100);
    if (!writer.write(image)) return std::nullopt;
    return std::string(png.constData(), std::size_t(png.size()));
}

std::optional<std::string> thumbnail(std::istream& stream, Box box) {
    std::string data;
    // A stream that knows its length is read in one piece into one allocation.
    std::size_t chunk = 1 << 16;
    const std::istream::pos_type at = stream.tellg();
    if (at != std::istream::pos_type(-1) && stream.seekg(0, std::ios::end)) {
        const std::istream::pos_type end = stream.tellg();
        if (end != std::istream::pos_type(-1) && end >= at)
            chunk = std::size_t(std::min<std::streamoff>(end - at, std::streamoff(IMAGE_BYTES))) + 1;
    }
    stream.clear();
    if (at != std::istream::pos_type(-1)) stream.seekg(at);
    while (data.size() <= IMAGE_BYTES && stream) {
        const std::size_t from = data.size();
        data.resize(from + std::min(chunk, IMAGE_BYTES + 1 - from));
        stream.read(data.data() + from, std::streamsize(data.size() - from));
        data.resize(from + std::size_t(stream.gcount()));
        if (stream.gcount() == 0) break;
        chunk = 1 << 16;
    }
    if (stream.bad()) return std::nullopt;
    return thumbnail(data, box);
}

}  // namespace ombrelis
