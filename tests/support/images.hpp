#pragma once
// Pictures built at run time with Qt Gui's writer (no application object needed).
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
