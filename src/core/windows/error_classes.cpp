/*
 * Sorts system error codes into not_found, unavailable and other. One switch handles numeric
 * Windows codes and another handles errno values; any unlisted code is other.
 */
#include <cerrno>

#include "core/windows/platform.hpp"

namespace ombrelis {

ErrorClass windows_error_class(unsigned long code) {
    switch (code) {
    case 2: case 3: case 15: case 18: case 53: case 67: case 161: case 206:
        return ErrorClass::not_found;
    case 21: case 55: case 1167:
        return ErrorClass::unavailable;
    default:
        return ErrorClass::other;
    }
}

ErrorClass errno_class(int code) {
    switch (code) {
    case ENOENT: case ENOTDIR: case ENAMETOOLONG:
        return ErrorClass::not_found;
    // The errno names under #ifdef are not defined on every system, so each one is matched only
    // where the headers define it.
    case ENXIO: case ENODEV: case EIO:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
#ifdef ESTALE
    case ESTALE:
#endif
#ifdef ENOTCONN
    case ENOTCONN:
#endif
#ifdef EHOSTDOWN
    case EHOSTDOWN:
#endif
#ifdef EHOSTUNREACH
    case EHOSTUNREACH:
#endif
        return ErrorClass::unavailable;
    default:
        return ErrorClass::other;
    }
}

}  // namespace ombrelis
