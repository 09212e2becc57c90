#pragma once
// What every fuzz target provides, and helpers for writing one.
//
// A target is one file named "<name>_fuzz.cpp" in this folder that defines LLVMFuzzerTestOneInput
// and `seeds`. It is built twice: with libFuzzer when fuzzing is turned on (scripts/fuzz.sh), and
// always with the corpus runner, which runs every seed once, each in a child process within a time
// and a memory limit, as a test of its own. Adding a target is adding such a file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace ombrelis::fuzzing {

struct Seed {
    std::string name;  // a file name: it names the seed in reports and in the corpus folder
    std::string bytes;
};

// The target's seeds: sound inputs and hostile ones, built at run time by the test helpers.
std::vector<Seed> seeds();

// The bytes of a file that `write` makes at the path it is given (in a temporary folder).
std::string written(const std::string& file_name, const std::function<void(const std::filesystem::path&)>& write);

// The input as a file of this process with the given name (its extension says how it is read);
// the same path every time, overwritten.
std::filesystem::path as_file(const std::uint8_t* data, std::size_t size, const std::string& file_name);
// Reads the input as a book file of the given extension, through the decision that the walk makes
// for every book file (which must never fail, whatever the file holds).
void read_book(const std::uint8_t* data, std::size_t size, const std::string& extension);
// The hostile books of test support whose file name ends with `suffix`.
std::vector<Seed> hostile_seeds(const std::string& suffix);

// The folder that as_file writes into (the corpus runner gives its own temporary folder); a target
// may keep its own files there too.
void use_folder(const std::filesystem::path& folder);
const std::filesystem::path& folder();

}  // namespace ombrelis::fuzzing
