// Developer tool: writes the showcase library (books with covers, films with posters, music with
// album art, and damaged or hostile pictures among them) under a folder and synchronises it into
// a fresh catalogue there, for looking at the mosaic and the details pane with workspace_shot.
//   showcase_catalogue FOLDER
// Leaves FOLDER/files/... and FOLDER/catalogue.sqlite3; the EPUB and the PDF of "Dune" are joined
// into one work.
#include <QGuiApplication>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/failures.hpp"
#include "core/messages.hpp"
#include "core/store/collections.hpp"
#include "core/store/roots.hpp"
#include "core/store/scan.hpp"
#include "core/store/search.hpp"
#include "core/text.hpp"
#include "core/store/works.hpp"
#include "support/showcase.hpp"
#include "../options.hpp"

using namespace ombrelis;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    constexpr const char* USAGE = "FOLDER";
    if (auto status = ombrelis::tools::check_options(argc, argv, USAGE)) return *status;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s %s\n", argv[0], USAGE);
        return 2;
    }
    // The pictures are drawn with their titles: fonts need the application.
    QGuiApplication application(argc, argv);
    try {
        load_catalogues(default_locales_folder());
        fs::path folder = argv[1];
        fs::remove_all(folder / "files");
        for (const char* name : {"catalogue.sqlite3", "catalogue.sqlite3-wal", "catalogue.sqlite3-shm"})
            fs::remove(folder / name);
        testing::Showcase showcase = testing::write_showcase(folder / "files");
        Catalogue catalogue(folder / "catalogue.sqlite3");
        const std::pair<const char*, fs::path> libraries[] = {
            {"books", showcase.books}, {"movies", showcase.movies}, {"music", showcase.music}};
        const char* names[] = {"Bibliothèque", "Cinémathèque", "Discothèque"};
        int n = 0;
        std::int64_t books = 0;
        for (const auto& [library, path] : libraries) {
            std::int64_t collection = create_collection(catalogue, names[n++], library);
            if (std::string(library) == "books") books = collection;
            add_root(catalogue, collection, path);
            Summary summary = synchronize(catalogue, collection, std::nullopt, nullptr);
            std::printf("%s: %zu files, %zu errors\n", library, summary.added.size(), summary.errors.size());
        }
        SearchArgs args;
        args.collection = books;
        args.query = "dune";
        args.limit = -1;
        std::vector<FileLocation> work;
        for (const ResultRow& row : search(catalogue, args)) work.push_back(row.location());
        combine_work(catalogue, "Dune", work, {}, std::nullopt, preview_work(catalogue, work, {}));
        std::printf("%s\n", path_utf8(folder / "catalogue.sqlite3").c_str());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
