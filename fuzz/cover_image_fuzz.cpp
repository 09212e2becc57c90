// Making a thumbnail from the bytes of an image file or archive member: it must give a picture or
// none, whatever the bytes, within the image bounds.
#include <QImage>

#include "core/covers/covers.hpp"
#include "fuzzing.hpp"
#include "support/images.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ombrelis::thumbnail(std::string_view(reinterpret_cast<const char*>(data), size), ombrelis::THUMBNAIL_SIZE);
    return 0;
}

namespace ombrelis::fuzzing {

namespace {

// A picture of the given pixel format, a diagonal gradient with varying transparency.
std::string gradient(int width, int height, QImage::Format format, const char* type, bool progressive = false) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 255 / width, y * 255 / height, (x + y) % 256, 128 + (x % 128)));
    return testing::encoded(image.convertToFormat(format), type, -1, progressive);
}

}  // namespace

std::vector<Seed> seeds() {
    using testing::image_bytes;
    using testing::png_file;
    using testing::with_exif_orientation;
    std::string jpeg = image_bytes(64, 96, "jpeg");
    std::string png = image_bytes(64, 96, "png");
    std::vector<Seed> out{
        {"small.jpg", jpeg},
        {"small.png", png},
        {"gradient.jpg", gradient(90, 60, QImage::Format_RGB32, "jpeg")},
        {"progressive.jpg", gradient(90, 60, QImage::Format_RGB32, "jpeg", true)},
        {"grey.jpg", gradient(40, 30, QImage::Format_Grayscale8, "jpeg")},
        {"alpha.png", gradient(50, 70, QImage::Format_ARGB32, "png")},
        {"indexed.png", gradient(50, 70, QImage::Format_Indexed8, "png")},
        {"grey.png", gradient(50, 70, QImage::Format_Grayscale8, "png")},
        {"mono.png", gradient(33, 17, QImage::Format_Mono, "png")},
        {"deep.png", gradient(20, 20, QImage::Format_RGBA64, "png")},
        // Large enough to be decoded at a reduced scale, and turned by its EXIF orientation.
        {"scaled.jpg", image_bytes(900, 1350, "jpeg")},
        {"turned.jpg", with_exif_orientation(image_bytes(600, 300, "jpeg"), 6)},
        {"mirrored.jpg", with_exif_orientation(jpeg, 5)},
        // Hostile: highly compressed pictures at the pixel and side limits, truncated and damaged
        // ones, and a stream of markers with no picture.
        {"wide.png", image_bytes(IMAGE_SIDE, 2, "png")},
        {"many-pixels.jpg", image_bytes(4000, 4000, "jpeg", 0x808080, 0x808080, 5)},
        // Headers at the pixel limit and one column past it over a single row of data: the
        // size check and the decoder's allocation are reached without decoding 16 million
        // pixels on every execution.
        {"limit.png", png_file(4000, 4000, 8, 0, false, std::string(4001, '\0'))},
        {"many-pixels.png", png_file(4001, 4000, 8, 0, false, std::string(4002, '\0'))},
        {"truncated.jpg", jpeg.substr(0, jpeg.size() / 2)},
        {"truncated.png", png.substr(0, png.size() - 20)},
        {"damaged.png", png.substr(0, 40) + std::string(200, '\x55') + png.substr(png.size() - 12)},
        {"markers.jpg", std::string("\xFF\xD8") + std::string(4096, '\xFF') + "\xFF\xD9"},
        // Bombs: a progressive picture whose last scan repeats, and a PNG whose data inflates far
        // past what its size needs.
        {"scans.jpg", testing::with_repeated_last_scan(gradient(90, 60, QImage::Format_RGB32, "jpeg", true), 3000)},
        {"inflating.png", testing::png_bomb(1000, 1000, 256u << 20)},
    };
    return out;
}

}  // namespace ombrelis::fuzzing
