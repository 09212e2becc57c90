#pragma once
// Pictures built at run time with Qt Gui's writer (no application object needed).
#include <cstdint>
#include <string>

class QImage;

namespace ombrelis::testing {

// The picture encoded as "jpeg" or "png" by Qt's writer (quality -1: the writer's default).
std::string encoded(const QImage& image, const char* format, int quality = -1, bool progressive = false);

// A width × height picture split into a left half and a right half of two colours (0xRRGGBB),
// encoded as "jpeg" or "png".
std::string image_bytes(int width, int height, const char* format, unsigned left = 0xff0000,
                        unsigned right = 0x0000ff, int quality = -1);
// The JPEG with an EXIF orientation tag (1 to 8) inserted after its start marker.
std::string with_exif_orientation(const std::string& jpeg, int orientation);

// A progressive JPEG's last scan repeated `times` more times before its end: each repeat is valid
// to the decoder, which does the whole scan's work again.
std::string with_repeated_last_scan(const std::string& jpeg, int times);

// A PNG made byte by byte, whose image data (`raw`: a filter byte per row, of each pass when
// interlaced, then the row's bytes) is deflated into IDAT chunks of at most `chunk` bytes. An
// indexed picture gets a palette of two colours.
std::string png_file(int width, int height, int bit_depth, int colour_type, bool interlaced, const std::string& raw,
                     std::size_t chunk = 1 << 16);
// Bytes of image data that a PNG of that shape holds, counted pixel by pixel over the passes.
std::uint64_t png_data_size(int width, int height, int bit_depth, int colour_type, bool interlaced);
// A grey 8-bit PNG whose image data inflates to `inflated` bytes of zeros, made without ever
// holding them: past what its size needs, all of it is left over for the decoder to inflate.
std::string png_bomb(int width, int height, std::uint64_t inflated);

// A decoded picture's size and the colour (0xRRGGBB) at a point, for checking results.
struct Decoded {
    int width = 0;
    int height = 0;
    bool has_alpha = false;
    unsigned pixel(int x, int y) const;
    std::string png;
};
Decoded decode(const std::string& bytes);

}  // namespace ombrelis::testing
