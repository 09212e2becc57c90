// Search benchmark: builds a catalogue of many files through the real schema (once; reused on
// later runs) and times pages of the search against the bare cost of one pass over the folded
// names of every file.
//   search_bench [CATALOGUE] [FILES]     default: ./search-bench.sqlite3, 1000000 files
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "core/failures.hpp"
#include "core/store/classification.hpp"
#include "core/store/collections.hpp"
#include "core/store/search.hpp"
#include "core/store/word_index.hpp"
#include "core/store/works.hpp"

using namespace ombrelis;
namespace fs = std::filesystem;

namespace {

const char* const WORDS[] = {"dune",   "fondation", "hypérion", "solaris", "neuromancien", "ubik",  "kindred",
                             "Léviathan", "axiome", "Chroniques", "martiennes", "ÉTOILES",   "nuit",   "océan",
                             "herbert", "asimov",   "simmons", "lem",     "gibson",       "dick",  "butler",
                             "Straße",  "Zweig",    "borges",  "calvino", "tome",         "volume", "recueil"};
const char* const EXTENSIONS[] = {"epub", "pdf", "mobi", "txt", "jpg", "azw3", "epub", "pdf"};
constexpr std::size_t WORD_COUNT = sizeof(WORDS) / sizeof(WORDS[0]);
constexpr std::size_t EXTENSION_COUNT = sizeof(EXTENSIONS) / sizeof(EXTENSIONS[0]);
const std::string VOLUME = "\\\\?\\volume{5eb1c0de-0000-4000-8000-000000000001}\\";

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Two collections of the books library: "Bibliothèque" with 1000 folders of files and a nested
// root over its first folder (so those files are catalogued twice), and "Bureau", whose root is the
// second folder (so those files belong to two collections).
void build(const Catalogue& catalogue, std::int64_t files) {
    auto start = std::chrono::steady_clock::now();
    std::int64_t main_collection = create_collection(catalogue, "Bibliothèque", "books");
    std::int64_t second_collection = create_collection(catalogue, "Bureau", "books");
    std::mt19937_64 random(20261215);
    const std::int64_t folders = 1000;
    const std::int64_t per_folder = std::max<std::int64_t>(1, files / folders);
    catalogue.connect([&](db::Connection& c) {
        c.begin();
        auto root = [&](std::int64_t collection, const std::string& relative) {
            std::int64_t id = next_id(c, "roots");
            c.execute("INSERT INTO roots (id, collection_id, path, volume, relative, state, revision) "
                      "VALUES (?, ?, ?, ?, ?, 'available', -1)",
                      {id, collection, "/media/bench/" + relative, VOLUME, relative});
            return id;
        };
        std::int64_t library = root(main_collection, "Livres");
        std::int64_t nested = root(main_collection, "Livres\\d0000");
        std::int64_t copy = root(second_collection, "Livres\\d0001");
        auto insert = c.prepare(
            "INSERT INTO entries (root_id, relative, parent, name, volume_path, kind, extension, size, modified, "
            "first_seen, title, author, state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        auto add = [&](std::int64_t root_id, const std::string& root_relative, const std::string& relative,
                       const std::string& parent, const std::string& name, const std::string& kind,
                       const std::string& extension, std::int64_t size, std::int64_t time, const std::string& title,
                       const std::string& author, const std::string& state) {
            insert.bind({root_id, relative, parent, name, root_relative + "\\" + relative, kind, extension, size, time,
                         time, title, author, state});
            insert.run();
        };
        for (std::int64_t f = 0; f < folders; ++f) {
            char folder[16];
            std::snprintf(folder, sizeof folder, "d%04lld", static_cast<long long>(f));
            add(library, "Livres", folder, "", folder, "dir", "", 0, 0, "", "", "available");
            for (std::int64_t i = 0; i < per_folder; ++i) {
                std::string extension = EXTENSIONS[random() % EXTENSION_COUNT];
                std::string name = std::string(WORDS[random() % WORD_COUNT]) + " " + WORDS[random() % WORD_COUNT] +
                                   " " + std::to_string(f * per_folder + i) + "." + extension;
                bool book = extension != "txt" && extension != "jpg";
                std::string title = book ? std::string(WORDS[random() % WORD_COUNT]) + " " + WORDS[random() % WORD_COUNT] : "";
                std::string author = book ? std::string(WORDS[random() % WORD_COUNT]) : "";
                std::int64_t size = static_cast<std::int64_t>(random() % 50'000'000);
                std::int64_t time = 1'600'000'000'000'000'000 + static_cast<std::int64_t>(random() % 100'000'000'000'000'000);
                std::string state = random() % 50 == 0 ? "missing" : "available";
                std::string relative = std::string(folder) + "\\" + name;
                add(library, "Livres", relative, folder, name, "file", extension, size, time, title, author, state);
                if (f == 0) add(nested, "Livres\\d0000", name, "", name, "file", extension, size, time + 1, title, author, state);
                if (f == 1) add(copy, "Livres\\d0001", name, "", name, "file", extension, size, time + 2, title, author, state);
            }
        }
    });
    // Tags and works through the store's own operations: a tag on one file in a hundred, works of
    // three files over the first folder.
    std::int64_t tag = *change_tag(catalogue, "books", "À lire");
    Selection tagged;
    for (std::int64_t f = 0; f < folders; ++f) {
        char folder[16];
        std::snprintf(folder, sizeof folder, "d%04lld", static_cast<long long>(f));
        catalogue.connect([&](db::Connection& c) {
            auto s = c.prepare("SELECT volume_path FROM entries WHERE root_id = 1 AND parent = ? AND kind = 'file' LIMIT ?");
            s.bind({std::string(folder), per_folder / 100 + 1});
            while (s.step()) tagged.emplace_back(VOLUME, s.text(0));
        });
    }
    classify(catalogue, "books", tagged, {{tag, true}}, {});
    std::vector<FileLocation> first_folder;
    catalogue.connect([&](db::Connection& c) {
        auto s = c.prepare("SELECT volume_path FROM entries WHERE root_id = 1 AND parent = 'd0000' AND kind = 'file'");
        while (s.step()) first_folder.emplace_back(VOLUME, s.text(0));
    });
    for (std::size_t i = 0; i + 3 <= first_folder.size(); i += 3) {
        std::vector<FileLocation> three(first_folder.begin() + static_cast<std::ptrdiff_t>(i),
                                        first_folder.begin() + static_cast<std::ptrdiff_t>(i + 3));
        combine_work(catalogue, "Œuvre " + std::to_string(i / 3), three, {}, std::nullopt, {});
    }
    std::printf("built %lld files in %.1f s\n", static_cast<long long>(folders * per_folder), seconds_since(start));
}

struct Timing {
    double wall = 1e9;  // seconds
    double cpu = 1e9;   // seconds of processor time of this process
};

// The best of `runs` runs of `page`, each right after a run of `bare`, with the best of those. The
// processor time is the fairer figure on a machine shared with other work, where the wall time
// mostly measures waiting; and since this machine's speed drifts within seconds, the ratio compares
// runs made side by side rather than with one bare figure taken at the start.
struct Pair {
    Timing bare, page;
    std::size_t rows = 0;
};

Pair side_by_side(const std::function<std::size_t()>& bare, const std::function<std::size_t()>& page, int runs) {
    Pair best;
    auto time = [](const std::function<std::size_t()>& run, Timing& into) {
        auto start = std::chrono::steady_clock::now();
        std::clock_t cpu = std::clock();
        std::size_t rows = run();
        into.cpu = std::min(into.cpu, static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC);
        into.wall = std::min(into.wall, seconds_since(start));
        return rows;
    };
    for (int i = 0; i < runs; ++i) {
        time(bare, best.bare);
        best.rows = time(page, best.page);
    }
    return best;
}

std::uintmax_t file_size_or_zero(const fs::path& p) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// The best wall time of a whole program run (fork, exec, its work, exit), its output discarded.
double best_run(const std::string& command, int runs) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        int rc = std::system((command + " > /dev/null").c_str());
        double t = seconds_since(start);
        if (rc != 0) {
            std::printf("failed (%d): %s\n", rc, command.c_str());
            return -1;
        }
        best = std::min(best, t);
    }
    return best;
}

// The index of typed words: its first build, its size, pages narrowed by it, one root brought up
// to date, and the search tool's whole run beside plocate's over the same paths.
void measure_word_index(const Catalogue& catalogue, const std::function<void(const std::string&, SearchArgs)>& measure,
                        const fs::path& tools) {
    std::printf("\nindex of typed words\n");
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpu = std::clock();
    WordIndexRefresh built = refresh_word_index(catalogue);
    double build_cpu = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
    double build_wall = seconds_since(start);
    fs::path index = word_index_path(catalogue.filename());
    std::uintmax_t bytes = file_size_or_zero(index) + file_size_or_zero(index.string() + "-wal");
    std::printf("first build: %lld files of %lld roots in %.2f s processor, %.2f s wall; %.1f MB\n",
                static_cast<long long>(built.files), static_cast<long long>(built.roots_built), build_cpu, build_wall,
                static_cast<double>(bytes) / 1e6);

    SearchArgs words;
    words.query = "Dune herbert";
    measure("two words, narrowed", words);
    SearchArgs one;
    one.query = "solaris";
    measure("one word \"solaris\", narrowed", one);
    SearchArgs grouped = words;
    grouped.grouped = true;
    measure("two words grouped, narrowed", grouped);
    SearchArgs shorter;
    shorter.query = "du";
    measure("short word \"du\" (no narrowing)", shorter);
    SearchArgs none;
    measure("sort nom, no words", none);

    // One root changed (the second collection's, a thousandth of the files): only it is read again.
    catalogue.connect([](db::Connection& c) {
        c.execute("UPDATE roots SET revision = revision - 2 WHERE id = (SELECT max(id) FROM roots)");
    });
    start = std::chrono::steady_clock::now();
    cpu = std::clock();
    WordIndexRefresh again = refresh_word_index(catalogue);
    std::printf("one changed root: %lld files in %.3f s processor, %.3f s wall\n", static_cast<long long>(again.files),
                static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC, seconds_since(start));

    // plocate over the same paths, as the user sees them.
    fs::path paths = catalogue.filename().string() + ".paths";
    fs::path plocate_db = catalogue.filename().string() + ".plocate";
    {
        std::FILE* out = std::fopen(paths.c_str(), "w");
        catalogue.connect([&](db::Connection& c) {
            auto s = c.prepare("SELECT DISTINCT rtrim(roots.path, '/') || '/' || replace(entries.relative, '\\', '/') "
                               "FROM entries JOIN roots ON roots.id = entries.root_id WHERE entries.kind = 'file'");
            while (s.step()) std::fprintf(out, "%s\n", s.text(0).c_str());
        });
        std::fclose(out);
    }
    if (std::system(("plocate-build -p -l no " + paths.string() + " " + plocate_db.string()).c_str()) != 0) {
        std::printf("plocate-build is missing (bench/references.sh installs it)\n");
        return;
    }
    std::string tool = (tools / "search_catalogue").string() + " " + catalogue.filename().string() +
                       " --library books Dune herbert";
    std::string plocate = "plocate -d " + plocate_db.string() + " -i -l 200 Dune herbert";
    double ours = 1e9, theirs = 1e9;
    for (int i = 0; i < 5; ++i) {
        ours = std::min(ours, best_run(tool, 1));
        theirs = std::min(theirs, best_run(plocate, 1));
    }
    std::printf("whole run, two words: search_catalogue %.3f s, plocate -i -l 200 %.3f s, ratio %.1f\n", ours, theirs,
                ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fs::path path = argc > 1 ? fs::path(argv[1]) : fs::path("search-bench.sqlite3");
    std::int64_t files = argc > 2 ? std::stoll(argv[2]) : 1'000'000;
    try {
        bool fresh = !fs::exists(path);
        Catalogue catalogue(path);
        if (fresh) build(catalogue, files);
        // The pages below are first measured as the catalogue alone answers them.
        discard_word_index(catalogue);
        std::int64_t tag = tags(catalogue, "books").at(0).id;

        auto bare = [&] {
            db::Connection c = open_search_connection(catalogue);
            auto s = c.prepare("SELECT name FROM entries WHERE kind = 'file' ORDER BY fold(name) LIMIT 200");
            std::size_t n = 0;
            while (s.step()) ++n;
            return n;
        };
        std::int64_t total = *catalogue.connect(
            [](db::Connection& c) { return c.query_integer("SELECT count(*) FROM entries WHERE kind = 'file'"); });
        std::printf("%lld file entries; bare pass: SELECT name ... ORDER BY fold(name) LIMIT 200\n",
                    static_cast<long long>(total));
        std::printf("%-32s %20s %20s %5s\n", "page of 201 (library \"books\")", "processor  bare ratio",
                    "wall  bare ratio", "rows");

        auto measure = [&](const std::string& label, SearchArgs args) {
            args.library = "books";
            args.limit = 201;
            Pair t = side_by_side(bare, [&] { return search(catalogue, args).size(); }, 3);
            std::printf("%-32s %8.3f %5.3f %5.2f %8.3f %5.3f %5.2f %5zu\n", label.c_str(), t.page.cpu, t.bare.cpu,
                        t.page.cpu / t.bare.cpu, t.page.wall, t.bare.wall, t.page.wall / t.bare.wall, t.rows);
        };
        for (const auto& sort : SORTS) {
            SearchArgs args;
            args.sort = sort.label;
            measure(std::string("sort ") + sort.label + (std::string(sort.label) == "nom" ? " (default)" : ""), args);
        }
        SearchArgs words;
        words.query = "Dune herbert";
        measure("two words \"Dune herbert\"", words);
        SearchArgs grouped;
        grouped.grouped = true;
        measure("grouped", grouped);
        SearchArgs shelf;
        shelf.shelf = Shelf{tag};
        measure("tag shelf", shelf);
        SearchArgs page;
        page.offset = 200 * 100;
        measure("page 101", page);
        measure_word_index(catalogue, measure, fs::absolute(argv[0]).parent_path());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
