#pragma once
// Reading book files: opening with the operating system's own error text, bounded reads.
// Internal to book metadata.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/book_metadata/reading_budget.hpp"
#include "core/failures.hpp"
#include "core/book_metadata/book_metadata.hpp"

namespace ombrelis::book_files {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The path as UTF-8 text, for error texts.
std::string path_text(const std::filesystem::path& path);
// Opens the file for reading, through the opener when one is given; OsError with the system's
// text when it cannot.
File open(const std::filesystem::path& path, const BookOpener& opener = nullptr);
// The open file's size; OsError when it cannot be read.
std::uint64_t size_of(std::FILE* file, const std::filesystem::path& path);
// At most `limit` bytes from the current position; OsError on a read error.
std::string read_at_most(std::FILE* file, std::uint64_t limit, const std::filesystem::path& path);

// The failure of a reading that needed more memory than it may hold.
MetadataError memory_exceeded();

// Runs one reading of one file within a ReadingBudget. A failure that is neither the system's nor
// already a MetadataError (memory running out, a library's own limit or fault) becomes a
// MetadataError, so that it stays with that one file as any damaged file does; so does a result
// reached after an allocation was refused, since a reader may have taken the refusal for damage.
template <class Read>
auto contained(Read&& read) -> decltype(read()) {
    ReadingBudget budget;
    try {
        auto result = read();
        if (budget.exceeded()) throw memory_exceeded();
        return result;
    } catch (const OsError&) {
        throw;
    } catch (const MetadataError&) {
        if (budget.exceeded()) throw memory_exceeded();
        throw;
    } catch (const std::bad_alloc&) {
        if (budget.exceeded()) throw memory_exceeded();
        throw MetadataError(std::string("not enough memory to read the file"));
    } catch (const std::exception& failure) {
        if (budget.exceeded()) throw memory_exceeded();
        throw MetadataError(std::string(failure.what()));
    }
}

}  // namespace ombrelis::book_files
