#include "ui/chrome.hpp"

#include <QWidget>

#include "ui/chrome_native.hpp"

namespace ombrelis::ui {

static_assert(colorref(INK) == 0x151707u);
static_assert(colorref(TEXT) == 0xD5EAF5u);

bool tint_title(QWidget* window) {
#ifdef _WIN32
    if (!window) return false;
    return native::tint_caption(static_cast<std::uintptr_t>(window->winId()), colorref(INK), colorref(TEXT));
#else
    (void)window;
    return false;
#endif
}

}  // namespace ombrelis::ui
