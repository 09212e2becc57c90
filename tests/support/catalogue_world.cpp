/*
 * Fills a catalogue the way a user would. write_book writes a minimal EPUB carrying a title and an
 * author, catalogue_folder creates a collection, adds the folder as a root and scans it once, and
 * collection_files reads the files back through the search. The fixtures' SetUp loads the messages
 * and opens the catalogue; DriveTest runs that first and then mounts its fake volume.
 */
#include "support/catalogue_world.hpp"

#include <optional>

#include "core/store/collections.hpp"
#include "core/store/roots.hpp"
#include "core/store/scan.hpp"
#include "support/epub_builder.hpp"

namespace ombrelis::testing {

void write_book(const std::filesystem::path& path, const std::string& title, const std::string& author) {
    EpubSpec spec;
    spec.package.titles = {title};
    spec.package.creators = {author};
    write_epub(path, spec);
}

CataloguedFolder catalogue_folder(const Catalogue& catalogue, const std::string& name, const std::string& library,
                                  const std::filesystem::path& folder, const Platform& platform) {
    CataloguedFolder out;
    out.collection = create_collection(catalogue, name, library);
    out.root = add_root(catalogue, out.collection, folder, platform);
    // Scanned once before returning, so the folder's files are already in the catalogue when the
    // caller reads it.
    synchronize(catalogue, out.collection, std::nullopt, nullptr, platform);
    return out;
}

std::vector<ResultRow> collection_files(const Catalogue& catalogue, std::int64_t collection) {
    SearchArgs args;
    args.collection = collection;
    return search(catalogue, args);
}

void CatalogueTest::SetUp() {
    load_project_messages();
    catalogue = std::make_unique<Catalogue>(catalogue_file);
}

void DriveTest::SetUp() {
    CatalogueTest::SetUp();
    // fake, drive and volume are set up at construction, so the mount only needs both of them.
    fake.mount(drive, volume);
}

}  // namespace ombrelis::testing
