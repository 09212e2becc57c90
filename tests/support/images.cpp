#include "support/images.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <stdexcept>

namespace ombrelis::testing {

std::string image_bytes(int width, int height, const char* format, unsigned left, unsigned right, int quality) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(QRgb(left)));
    if (width > 1) {
        QPainter painter(&image);
        painter.fillRect(width / 2, 0, width - width / 2, height, QColor::fromRgb(QRgb(right)));
    }
    return encoded(image, format, quality);
}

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
    return jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

unsigned Decoded::pixel(int x, int y) const {
    QImage image = QImage::fromData(QByteArray::fromRawData(png.data(), qsizetype(png.size())));
    return image.pixel(x, y) & 0xffffffu;
}

Decoded decode(const std::string& bytes) {
    QImage image = QImage::fromData(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
    if (image.isNull()) throw std::runtime_error("not a picture");
    return Decoded{image.width(), image.height(), image.hasAlphaChannel(), bytes};
}

}  // namespace ombrelis::testing
