#pragma once
// A test's own catalogue in a fresh temporary folder, optionally beside one scripted volume
// mounted as the drive E:, and the steps that fill it the way a user does: books written to a
// folder, a collection over the folder, a scan.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/store/catalogue.hpp"
#include "core/store/search.hpp"
#include "core/windows/platform.hpp"
#include "support/fake_volumes.hpp"
#include "support/temp_dir.hpp"

namespace ombrelis::testing {

// Writes an EPUB whose package names that title and that author.
void write_book(const std::filesystem::path& path, const std::string& title, const std::string& author);

// A collection of the library over one folder, added as its only root and scanned once.
struct CataloguedFolder {
    std::int64_t collection = 0;
    std::int64_t root = 0;
};
CataloguedFolder catalogue_folder(const Catalogue& catalogue, const std::string& name, const std::string& library,
                                  const std::filesystem::path& folder, const Platform& platform = system_platform());

// The first page of a collection's files, as the search gives them.
std::vector<ResultRow> collection_files(const Catalogue& catalogue, std::int64_t collection);

// A new catalogue in the test's temporary folder, with the project's messages loaded.
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override;
    // What the catalogue's folders are reached through.
    virtual const Platform& platform() const { return system_platform(); }

    TempDir dir;
    std::filesystem::path catalogue_file = dir / "Carvenne/catalogue.sqlite3";
    std::unique_ptr<Catalogue> catalogue;
};

// The same, reaching its folders through one scripted volume mounted as the drive E:, whose
// files live in `disk`.
class DriveTest : public CatalogueTest {
protected:
    void SetUp() override;
    const Platform& platform() const override { return fake; }

    FakeVolumes fake{dir.path() / "volumes"};
    std::string volume = fake.add_volume();
    std::filesystem::path disk = fake.contents(volume);
    std::filesystem::path drive = fake.drive("E");
};

}  // namespace ombrelis::testing
