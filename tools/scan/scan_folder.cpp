// Developer tool: synchronises real folders into a catalogue and prints what the scan found.
//   scan_folder [--library LIBRARY] [--collection NAME] CATALOGUE [FOLDER...]
// The folders become the roots of a collection (by default "scan_folder", created when absent)
// filed under the library (books, movies, music or unclassified; unclassified by default, and a
// collection that exists is moved there); each run synchronises that collection again, so a
// second run shows the change tracking at work. Without folders, the collection's roots are
// synchronised as they stand (a drive unplugged since, for instance).
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "core/failures.hpp"
#include "core/messages.hpp"
#include "core/store/collections.hpp"
#include "core/store/roots.hpp"
#include "core/store/scan.hpp"
#include "core/windows/volumes.hpp"
#include "../options.hpp"

using namespace ombrelis;

int main(int argc, char** argv) {
    constexpr const char* USAGE = "[--library books|movies|music|unclassified] [--collection NAME] CATALOGUE [FOLDER...]";
    if (auto status = tools::check_options(argc, argv, USAGE, {"--library", "--collection"})) return *status;
    std::string library = UNCLASSIFIED;
    std::string name = "scan_folder";
    int first = 1;
    while (first + 1 < argc && std::string_view(argv[first]).substr(0, 2) == "--") {
        std::string_view option = argv[first];
        if (option == "--library")
            library = argv[first + 1];
        else if (option == "--collection")
            name = argv[first + 1];
        else
            break;
        first += 2;
    }
    if (argc - first < 1 || !find_library(library)) {
        std::fprintf(stderr, "usage: %s %s\n", argv[0], USAGE);
        return 2;
    }
    try {
        load_catalogues(default_locales_folder());
        Catalogue catalogue(argv[first]);
        std::int64_t collection = 0;
        for (const auto& c : collections(catalogue))
            if (c.name == name) {
                collection = c.id;
                if (c.library != library) move_collection(catalogue, collection, library);
            }
        if (!collection) collection = create_collection(catalogue, name, library);
        auto known = roots(catalogue, collection);
        for (int i = first + 1; i < argc; ++i) {
            Location where = locate(std::filesystem::path(argv[i]));
            bool present = false;
            for (const auto& r : known) present = present || (r.volume == where.volume && r.relative == where.relative);
            if (!present) add_root(catalogue, collection, argv[i]);
        }
        auto start = std::chrono::steady_clock::now();
        std::int64_t reports = 0;
        Summary summary = synchronize(catalogue, collection, std::nullopt, [&](const ScanProgress&) { ++reports; });
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.3f s, %lld progress reports\n", seconds, static_cast<long long>(reports));
        std::printf("added %zu, changed %zu, missing %zu, errors %zu, compared %s, new %zu, modified %zu\n",
                    summary.added.size(), summary.changed.size(), summary.missing.size(), summary.errors.size(),
                    summary.compared ? "yes" : "no", summary.new_files.size(), summary.modified_files.size());
        for (const auto& r : roots(catalogue, collection))
            std::printf("root %s: %s (revision %lld)\n", r.path.c_str(), r.state.c_str(),
                        static_cast<long long>(r.revision));
        for (std::size_t i = 0; i < summary.errors.size() && i < 20; ++i) std::cout << summary.errors[i] << '\n';
        return 0;
    } catch (const std::exception& e) {
        auto text = error_text(e);
        if (auto m = std::get_if<Message>(&text))
            std::cerr << m->french() << '\n';
        else
            std::cerr << std::get<std::string>(text) << '\n';
        return 1;
    }
}
