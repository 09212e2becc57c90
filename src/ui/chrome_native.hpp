#pragma once
// The Windows side of the caption tint, free of Qt so that it compiles on its own.
#include <cstdint>

namespace ombrelis::ui {

// Window attribute: caption bar colour.
inline constexpr std::uint32_t DWMWA_CAPTION_COLOR = 35;
// Window attribute: caption text colour.
inline constexpr std::uint32_t DWMWA_TEXT_COLOR = 36;
// Restores the system's caption colour.
inline constexpr std::uint32_t DWMWA_COLOR_DEFAULT = 0xFFFFFFFFu;
// GetAncestor mode: the top-level ancestor.
inline constexpr std::uint32_t GA_ROOT = 2;

namespace native {

// Sets the caption and caption text colours of the top-level frame holding the native window.
bool tint_caption(std::uintptr_t handle, std::uint32_t caption, std::uint32_t text);

}  // namespace native
}  // namespace ombrelis::ui
