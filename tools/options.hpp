#pragma once
// What every tool does with its command line first: --help (or -h) prints the usage and ends with
// success; an option that the tool does not know is refused with the usage, so that a misspelt
// option is never taken for a file name (and a catalogue created under it).
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace ombrelis::tools {

// `usage` follows the program's name on the usage line; further lines may follow it. Options
// in `with_value` take the next argument as their value. An argument that starts with "-" and is
// not a number ("-2") is an option. Returns the status to end with, or nothing to go on.
inline std::optional<int> check_options(int argc, char** argv, const char* usage,
                                        std::initializer_list<std::string_view> with_value = {},
                                        std::initializer_list<std::string_view> flags = {}) {
    auto print_usage = [&](std::FILE* to) { std::fprintf(to, "usage: %s %s\n", argv[0], usage); };
    auto listed = [](std::initializer_list<std::string_view> names, std::string_view a) {
        for (std::string_view n : names)
            if (n == a) return true;
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            print_usage(stdout);
            return 0;
        }
        if (a.size() < 2 || a[0] != '-' || std::strchr("0123456789.", a[1])) continue;
        if (listed(with_value, a)) {
            ++i;
            continue;
        }
        if (listed(flags, a)) continue;
        std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
        print_usage(stderr);
        return 2;
    }
    return std::nullopt;
}

}  // namespace ombrelis::tools
