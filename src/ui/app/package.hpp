#pragma once
// Build settings of the program, shown by the window title, the home screen and the about box.
#include <array>

namespace ombrelis::ui {

inline constexpr const char* APP_NAME = "Ombrelis";
inline constexpr const char* EDITORIAL_BRAND = "Verdanel";
inline constexpr const char* VERSION = "alpha-0.1.20";
// The brand's web address, a build setting.
#ifdef OMBRELIS_BRAND_URL
inline constexpr const char* BRAND_URL = OMBRELIS_BRAND_URL;
#else
inline constexpr const char* BRAND_URL = "https://verdanel.example";
#endif
// The numeric version of the executable's resource: the numbers after "alpha-", then 0.
inline constexpr std::array<int, 4> WINDOWS_VERSION = {0, 1, 20, 0};

}  // namespace ombrelis::ui
