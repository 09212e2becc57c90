#pragma once
// Reading book files: opening with the operating system's own error text, bounded reads.
// Internal to book metadata.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace ombrelis::book_files {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The path as UTF-8 text, for error texts.
std::string path_text(const std::filesystem::path& path);
// Opens the file for reading; OsError with the system's text when it cannot.
File open(const std::filesystem::path& path);
// The open file's size; OsError when it cannot be read.
std::uint64_t size_of(std::FILE* file, const std::filesystem::path& path);
// At most `limit` bytes from the current position; OsError on a read error.
std::string read_at_most(std::FILE* file, std::uint64_t limit, const std::filesystem::path& path);

}  // namespace ombrelis::book_files
