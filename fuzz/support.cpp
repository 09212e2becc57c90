/*
 * Helpers shared by the fuzz targets. `written` captures the bytes a callback writes into a
 * temporary folder. `folder` and `use_folder` share one path held in a function-local static: the
 * corpus runner sets it, and otherwise `folder` creates its own on first use. For the runner's
 * folder to take effect, `use_folder` must come before the first `as_file`. `as_file` writes each
 * input to the same name there, and `read_book` passes that file to `book_metadata`.
 * `hostile_seeds` picks hostile books by file-name suffix.
 */
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "fuzzing.hpp"
#include "core/book_metadata/book_metadata.hpp"
#include "support/hostile_books.hpp"
#include "support/temp_dir.hpp"

namespace ombrelis::fuzzing {

std::string written(const std::string& file_name, const std::function<void(const std::filesystem::path&)>& write) {
    testing::TempDir dir;
    write(dir / file_name);
    return testing::read_file(dir / file_name);
}

namespace {

// The path lives in a function-local static, so it is initialised on first call. It starts empty,
// which `folder` takes to mean that none was chosen.
std::filesystem::path& input_folder() {
    static std::filesystem::path folder;
    return folder;
}

void remove_input_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(input_folder(), ignored);
}

}  // namespace

void use_folder(const std::filesystem::path& folder) { input_folder() = folder; }

const std::filesystem::path& folder() {
    if (input_folder().empty()) {
        // A fuzzer's own folder, removed when it ends normally (at the end of its time). In memory
        // where the system offers a folder there: the targets write and sync files for every input.
        std::error_code error;
        // The `error_code` overload makes a failed check fall back to the system temporary
        // directory instead of throwing.
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        // The process id keeps fuzzers that run side by side in separate folders.
        input_folder() = base / ("ombrelis-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(input_folder());
        // This is registered once, since the branch runs only while the path is empty. The folder
        // is removed on normal exit only; a crash leaves it behind.
        std::atexit(remove_input_folder);
    }
    return input_folder();
}

std::filesystem::path as_file(const std::uint8_t* data, std::size_t size, const std::string& file_name) {
    auto path = folder() / file_name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // A failed write throws, and since the target does not catch it, the run counts as a failure.
    if (!file) throw std::runtime_error("cannot write " + path.string());
    return path;
}

void read_book(const std::uint8_t* data, std::size_t size, const std::string& extension) {
    auto path = as_file(data, size, "book." + extension);
    std::vector<Message> errors;
    // Errors are collected and then discarded: only a throw or a crash counts as failing.
    book_metadata(path, extension, static_cast<std::int64_t>(size), 0, nullptr, EMPTY, errors, "book." + extension);
}

std::vector<Seed> hostile_seeds(const std::string& suffix) {
    std::vector<Seed> out;
    for (const auto& book : testing::hostile_books())
        if (book.file_name.ends_with(suffix)) out.push_back({"hostile-" + book.file_name, written(book.file_name, book.write)});
    return out;
}

}  // namespace ombrelis::fuzzing
