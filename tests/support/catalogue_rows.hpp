#pragma once
// Catalogue content written straight through the schema, for tests that need exact values
// (times, sizes, states) that a real scan would not give.
#include <cstdint>
#include <string>

#include "core/store/catalogue.hpp"

namespace ombrelis::testing {

struct FileSpec {
    std::string relative;  // backslash path under the root
    std::int64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t first_seen = 0;
    std::string state = "available";
    std::string title;
    std::string author;
};

// A root of the collection on the volume, at the stored relative path, in that state. Its `path`
// is the native folder "/mnt/<relative>" (with "/" separators) unless given.
std::int64_t insert_root(const Catalogue& catalogue, std::int64_t collection, const std::string& volume,
                         const std::string& relative, const std::string& state = "available",
                         const std::string& path = "");
// A file entry of the root; name, parent, extension and volume path follow from `relative`.
void insert_file(const Catalogue& catalogue, std::int64_t root_id, const FileSpec& file);

}  // namespace ombrelis::testing
