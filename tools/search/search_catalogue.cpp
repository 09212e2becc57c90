// Developer tool: runs a search on a catalogue from the command line, for trying the search on a
// real synchronised folder (see scan_folder) before a window shows it.
//   search_catalogue CATALOGUE [options] [WORD...]
//     --library NAME        search a whole library (books, movies, music, unclassified)
//     --collection ID       search one collection (default: the collection "scan_folder", else the first)
//     --sort LABEL          nom, collections, extension, taille, modification, premiere_detection, etat
//     --asc | --desc        direction (default: the sort's own)
//     --page N              page from 0, 200 rows each
//     --grouped             group the files of each work (books library)
//     --ext a,b             only these extensions ("" for files without one)
//     --shelf favorites|ID  a personal shelf of the library
//     --root ID [--folder RELATIVE]   only that root, or a folder of it
//     --plan                print SQLite's plan of the statement instead of running it
//     --sql                 print the statement and its arguments instead of running it
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "core/failures.hpp"
#include "core/messages.hpp"
#include "core/store/collections.hpp"
#include "core/store/search.hpp"
#include "../options.hpp"

using namespace ombrelis;

namespace {

constexpr std::int64_t PAGE = 200;

std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(',', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

void print_row(const ResultRow& row, const char* indent) {
    std::printf("%s%-50s %-6s %12lld  %-10s %-24s %s\n", indent, row.is_work() ? row.title.c_str() : row.name.c_str(),
                row.extension.c_str(), static_cast<long long>(row.size), row.effective_state().c_str(),
                row.collection_names.c_str(), row.full_path.c_str());
}

constexpr const char* USAGE =
    "CATALOGUE [--library NAME | --collection ID] [--sort LABEL] [--asc | --desc] [--page N]\n"
    "       [--grouped] [--ext a,b] [--shelf favorites|TAG_ID] [--root ID [--folder RELATIVE]] [--plan | --sql]\n"
    "       [WORD...]";

}  // namespace

int main(int argc, char** argv) {
    if (auto status = tools::check_options(argc, argv, USAGE,
                                           {"--library", "--collection", "--sort", "--page", "--ext", "--shelf", "--root", "--folder"},
                                           {"--asc", "--desc", "--grouped", "--plan", "--sql"}))
        return *status;
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s %s\n", argv[0], USAGE);
        return 2;
    }
    // Opening a catalogue creates it when missing: a mistyped path would leave an empty one behind.
    if (!std::filesystem::is_regular_file(argv[1])) {
        std::fprintf(stderr, "no catalogue file at %s\n", argv[1]);
        return 1;
    }
    try {
        load_catalogues(default_locales_folder());
        Catalogue catalogue(argv[1]);
        SearchArgs args;
        std::int64_t page = 0;
        std::optional<std::int64_t> root;
        std::string folder;
        bool plan = false, sql = false;
        for (int i = 2; i < argc; ++i) {
            std::string_view a = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw InvalidValue("missing value after " + std::string(a));
                return argv[++i];
            };
            if (a == "--library") args.library = value();
            else if (a == "--collection") args.collection = std::stoll(value());
            else if (a == "--sort") args.sort = value();
            else if (a == "--asc") args.descending = false;
            else if (a == "--desc") args.descending = true;
            else if (a == "--page") page = std::stoll(value());
            else if (a == "--grouped") args.grouped = true;
            else if (a == "--plan") plan = true;
            else if (a == "--sql") sql = true;
            else if (a == "--ext") args.extension = split_commas(value());
            else if (a == "--root") root = std::stoll(value());
            else if (a == "--folder") folder = value();
            else if (a == "--shelf") {
                std::string shelf = value();
                if (shelf == FAVORITES) args.shelf = Shelf{shelf};
                else args.shelf = Shelf{std::stoll(shelf)};
            } else args.query += (args.query.empty() ? "" : " ") + std::string(a);
        }
        if (root) args.scope = FolderScope{*root, folder};
        if (!args.library && !args.collection) {
            auto all = collections(catalogue);
            for (const auto& c : all)
                if (c.name == "scan_folder") args.collection = c.id;
            if (!args.collection && !all.empty()) args.collection = all.front().id;
        }
        args.limit = PAGE + 1;
        args.offset = page * PAGE;
        if (sql) {
            SearchStatement statement = search_statement(args);
            std::printf("%s\n", statement.sql.c_str());
            for (const auto& arg : statement.args) {
                if (auto n = std::get_if<std::int64_t>(&arg.value())) std::printf("%lld\n", static_cast<long long>(*n));
                else if (auto t = std::get_if<std::string>(&arg.value())) std::printf("'%s'\n", t->c_str());
                else std::printf("NULL\n");
            }
            return 0;
        }
        if (plan) {
            for (const auto& line : search_plan(catalogue, args)) std::printf("%s\n", line.c_str());
            return 0;
        }
        auto start = std::chrono::steady_clock::now();
        auto rows = search(catalogue, args);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bool more = static_cast<std::int64_t>(rows.size()) > PAGE;
        if (more) rows.pop_back();
        for (const auto& row : rows) {
            print_row(row, "");
            for (const auto& member : row.members) print_row(member, "    · ");
        }
        std::printf("%zu rows on page %lld%s, %.3f s\n", rows.size(), static_cast<long long>(page),
                    more ? " (more follow)" : "", seconds);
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
