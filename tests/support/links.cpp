/*
 * Makes symbolic links through std::filesystem on POSIX systems and through CreateSymbolicLinkW on
 * Windows, and finds out once whether this process can make any. links_supported runs make_link in
 * a temporary folder on its first call and keeps the answer, so every later call gives the same
 * result and the same reason.
 */
#include "support/links.hpp"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace ombrelis::testing {

void make_link(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
    // Without the unprivileged flag, a process that lacks the right to make links is refused even
    // where developer mode would allow it.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (fs::is_directory(target)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    const bool made = CreateSymbolicLinkW(link.c_str(), target.c_str(), flags);
    // Wine answers yes and makes nothing: what counts is a link there afterwards.
    const DWORD attributes = GetFileAttributesW(link.c_str());
    // A reported success with no reparse point afterwards is given ERROR_NOT_SUPPORTED, because
    // GetLastError then holds nothing about the failure.
    if (!made || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        throw fs::filesystem_error("cannot make a symbolic link", target, link,
                                   std::error_code(made ? ERROR_NOT_SUPPORTED : int(GetLastError()), std::system_category()));
#else
    if (fs::is_directory(target))
        fs::create_directory_symlink(target, link);
    else
        fs::create_symlink(target, link);
#endif
}

bool links_supported(std::string* why) {
    // A static local is set up once per process; an empty reason means links can be made.
    static const std::string reason = [] {
        try {
            TempDir dir;
            write_file(dir / "target", "x");
            make_link(dir / "target", dir / "link");
            return std::string();
        } catch (const std::exception& e) {
            return std::string("this system makes no symbolic links for this process (") + e.what() + ")";
        }
    }();
    if (why) *why = reason;
    return reason.empty();
}

}  // namespace ombrelis::testing
