#pragma once
// Symbolic links for the tests. mingw's std::filesystem makes none on Windows, and Windows itself
// makes them only with the right to (developer mode or an administrator); Wine answers that it
// made one and makes nothing. Tests that need links say so and skip where none can be made.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace ombrelis::testing {

// Whether this system makes symbolic links for this process (tried once, in a temporary folder);
// when not, `why` says so.
bool links_supported(std::string* why = nullptr);

// Makes a symbolic link `link` to `target` (a folder link when the target is a folder); throws
// std::filesystem::filesystem_error on failure.
void make_link(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace ombrelis::testing

// At the start of a test that makes links.
#define OMBRELIS_SKIP_WITHOUT_LINKS()                                                    \
    do {                                                                                 \
        std::string why_no_links;                                                        \
        if (!::ombrelis::testing::links_supported(&why_no_links)) GTEST_SKIP() << why_no_links; \
    } while (0)
