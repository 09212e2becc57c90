/*
 * Writes roots and file entries with direct SQL so that tests control exact values. insert_root
 * takes the next free id and, unless a path is given, derives the native folder from the relative
 * path. insert_file derives the parent, name, extension and volume path from the file's relative
 * path, and reads the root's relative path to build the volume path. A root must therefore be
 * inserted before any of its files.
 */
#include "support/catalogue_rows.hpp"

#include "core/inventory.hpp"
#include "core/store/scan.hpp"

namespace ombrelis::testing {

std::int64_t insert_root(const Catalogue& catalogue, std::int64_t collection, const std::string& volume,
                         const std::string& relative, const std::string& state, const std::string& path) {
    std::string folder = path;
    if (folder.empty()) {
        // For example, relative "A\\B" gives "/mnt/A/B".
        folder = "/mnt/" + relative;
        for (char& c : folder)
            if (c == '\\') c = '/';
    }
    return catalogue.connect([&](db::Connection& c) {
        std::int64_t id = next_id(c, "roots");
        c.execute("INSERT INTO roots (id, collection_id, path, volume, relative, state) VALUES (?, ?, ?, ?, ?, ?)",
                  {id, collection, folder, volume, relative, state});
        return id;
    });
}

void insert_file(const Catalogue& catalogue, std::int64_t root_id, const FileSpec& file) {
    std::string parent = parent_of(file.relative);
    // The name starts after the parent and one separator: for "sub\\a.epub" with parent "sub",
    // substr(4) gives "a.epub".
    std::string name = parent.empty() ? file.relative : file.relative.substr(parent.size() + 1);
    catalogue.connect([&](db::Connection& c) {
        // The root must already exist, because this result is dereferenced without a check.
        std::string root_relative = *c.query_text("SELECT relative FROM roots WHERE id = ?", {root_id});
        c.execute(
            "INSERT INTO entries (root_id, relative, parent, name, volume_path, kind, extension, size, modified, "
            "first_seen, title, author, state) VALUES (?, ?, ?, ?, ?, 'file', ?, ?, ?, ?, ?, ?, ?)",
            {root_id, file.relative, parent, name, join_volume_path(root_relative, file.relative),
             file_extension(name), file.size, file.modified, file.first_seen, file.title, file.author, file.state});
    });
}

}  // namespace ombrelis::testing
