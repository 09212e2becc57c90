#pragma once
// Caption bar colours: on Windows the caption of every program window is drawn in the night
// palette through the desktop window manager; elsewhere the system's caption stays.
#include <cstdint>

#include "ui/chrome_native.hpp"
#include "ui/night.hpp"

class QWidget;

namespace ombrelis::ui {

// A palette colour as a Windows COLORREF (0x00BBGGRR).
constexpr std::uint32_t colorref(PaletteColor color) {
    return color.red() + 256u * color.green() + 65536u * color.blue();
}

// Colours the window's caption INK with TEXT. True only when both colours were set; on any
// failure (other system, missing library or function, refused attribute) the window keeps the
// system caption and the answer is false. Never throws.
bool tint_title(QWidget* window);

}  // namespace ombrelis::ui
