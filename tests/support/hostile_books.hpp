#pragma once
// Book files built as an attacker would, one per kind of attack on the readers: each small on disk
// and costly to read without the readers' bounds. Shared by the tests and the fuzzing corpus.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ombrelis::testing {

struct HostileBook {
    std::string name;       // the attack
    std::string file_name;  // what it is called in its folder: its extension says how it is read
    // Whether its values can still be read within the bounds; if not, it is a damaged file: no
    // embedded values, and for an EPUB or a companion one error line holding `error`.
    bool readable;
    std::string error;
    std::function<void(const std::filesystem::path&)> write;
};

// Every kind, PDF ones only in builds with the PDF reader.
std::vector<HostileBook> hostile_books();

// A package document with `count` Dublin Core titles, nested one in another or side by side.
std::string package_with_titles(std::size_t count, bool nested);

}  // namespace ombrelis::testing
