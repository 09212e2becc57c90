#include "ui/chrome_native.hpp"

namespace {
// Taken before <windows.h>, whose macros share some of these names.
constexpr std::uint32_t caption_attribute = ombrelis::ui::DWMWA_CAPTION_COLOR;
constexpr std::uint32_t text_attribute = ombrelis::ui::DWMWA_TEXT_COLOR;
constexpr std::uint32_t default_colour = ombrelis::ui::DWMWA_COLOR_DEFAULT;
constexpr std::uint32_t root_mode = ombrelis::ui::GA_ROOT;
}  // namespace

#include <windows.h>

namespace ombrelis::ui::native {
namespace {

using GetAncestorFn = HWND(WINAPI*)(HWND, UINT);
using SetAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

template <typename Fn>
Fn function(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace

bool tint_caption(std::uintptr_t handle, std::uint32_t caption, std::uint32_t text) {
    if (!handle) return false;
    auto get_ancestor = function<GetAncestorFn>(GetModuleHandleW(L"user32.dll"), "GetAncestor");
    // Loaded once and kept: the desktop window manager stays for the life of the process.
    static HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    auto set_attribute = function<SetAttributeFn>(dwm, "DwmSetWindowAttribute");
    if (!get_ancestor || !set_attribute) return false;
    HWND frame = get_ancestor(reinterpret_cast<HWND>(handle), root_mode);
    if (!frame) return false;
    auto set = [&](std::uint32_t attribute, std::uint32_t value) {
        DWORD colour = value;
        return set_attribute(frame, attribute, &colour, sizeof colour) == 0;
    };
    if (!set(caption_attribute, caption)) return false;
    if (set(text_attribute, text)) return true;
    // Never leave a dark caption with the system's (dark) text colour.
    set(caption_attribute, default_colour);
    return false;
}

}  // namespace ombrelis::ui::native
