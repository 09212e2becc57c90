#pragma once
// Helpers of the Windows layer: UTF-16 to UTF-8, the system's own words for an error number, and
// file times, shared by the Windows sources (and included by them only).
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/windows/platform.hpp"

namespace ombrelis::win32 {

inline std::string to_utf8(const wchar_t* text, std::size_t length) {
    if (length == 0) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
    return out;
}

inline std::string to_utf8(const std::wstring& text) { return to_utf8(text.data(), text.size()); }

// The path as UTF-8: path::string() uses the ANSI code page and throws on what it cannot hold.
inline std::string path_text(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The system's message for an error number, without its final line break.
inline std::string system_text(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string out = (n && buffer) ? to_utf8(buffer, n) : std::string();
    if (buffer) LocalFree(buffer);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    if (out.empty()) out = "error " + std::to_string(code);
    return out;
}

// The form the platform layer reports: "[WinError 5] Access is denied."
inline std::string numbered_text(DWORD code) { return "[WinError " + std::to_string(code) + "] " + system_text(code); }

// A FILETIME (100-nanosecond ticks since 1601) as nanoseconds since 1970, held at the
// representable range.
inline std::int64_t nanoseconds(const FILETIME& t) {
    std::int64_t ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    std::int64_t since_1970 = ticks - 116444736000000000LL;
    return saturated_nanoseconds(since_1970 / 10'000'000, (since_1970 % 10'000'000) * 100);
}

}  // namespace ombrelis::win32
