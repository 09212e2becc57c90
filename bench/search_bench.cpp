// Search benchmark: builds a catalogue of many files through the real schema (once; reused on
// later runs) and times pages of the search against the bare cost of one pass over the folded
// names of every file.
//   search_bench [CATALOGUE] [FILES] [--zipf] [--first-build | --typed]
//                                     default: ./search-bench.sqlite3, 1000000 files
// With --zipf the names, titles and authors are drawn from large vocabularies with Zipf-like word
// frequencies, as real names are, instead of from 28 words; it times the index of typed words on
// words of several frequencies and on a word typed letter by letter.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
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

// Made-up words of two to four syllables, some with accents, numbered by rank: word 0 is the most
// frequent. Deterministic, so that the same catalogue comes out on every machine.
std::string made_up_word(std::size_t rank, std::uint64_t seed) {
    static const char* const ONSETS[] = {"b", "c", "d", "f", "g", "l", "m", "n", "p", "r", "s", "t", "v", "ch", "br",
                                         "tr", "gr", "st", "pl", "z"};
    static const char* const NUCLEI[] = {"a", "e", "i", "o", "u", "ou", "ai", "é", "è", "ö", "an", "on", "y"};
    std::mt19937_64 random(seed * 1'000'003 + rank);
    std::string word;
    int syllables = 2 + static_cast<int>(random() % 3);
    for (int i = 0; i < syllables; ++i) {
        word += ONSETS[random() % (sizeof ONSETS / sizeof *ONSETS)];
        word += NUCLEI[random() % (sizeof NUCLEI / sizeof *NUCLEI)];
    }
    if (random() % 3 == 0) word += "s";
    return word;
}

// Ranks drawn with probability proportional to 1 / (rank + 1)^exponent.
class Zipf {
public:
    Zipf(std::size_t words, double exponent) : cumulative_(words) {
        double sum = 0;
        for (std::size_t r = 0; r < words; ++r) cumulative_[r] = sum += 1.0 / std::pow(double(r + 1), exponent);
        for (double& c : cumulative_) c /= sum;
    }
    std::size_t operator()(std::mt19937_64& random) const {
        double u = std::uniform_real_distribution<double>(0, 1)(random);
        return std::size_t(std::lower_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin());
    }

private:
    std::vector<double> cumulative_;
};

constexpr std::size_t TITLE_WORDS = 40'000;
constexpr std::size_t SURNAMES = 8'000;
constexpr std::size_t FIRST_NAMES = 600;
constexpr std::uint64_t TITLE_SEED = 1, SURNAME_SEED = 2, FIRST_NAME_SEED = 3;

std::string capitalised(std::string word) {
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = char(word[0] - 'a' + 'A');
    return word;
}

// One file's name (without extension), title and author: "Author - Title words" as many book
// files are named, or the title alone; titles of one to five words.
struct Naming {
    Zipf titles{TITLE_WORDS, 1.0};
    Zipf surnames{SURNAMES, 0.9};
    Zipf first_names{FIRST_NAMES, 0.8};
    std::vector<std::string> title_words, surname_words, first_name_words;
    Naming() {
        for (std::size_t r = 0; r < TITLE_WORDS; ++r) title_words.push_back(made_up_word(r, TITLE_SEED));
        for (std::size_t r = 0; r < SURNAMES; ++r) surname_words.push_back(capitalised(made_up_word(r, SURNAME_SEED)));
        for (std::size_t r = 0; r < FIRST_NAMES; ++r) first_name_words.push_back(capitalised(made_up_word(r, FIRST_NAME_SEED)));
    }
    void draw(std::mt19937_64& random, std::string& name, std::string& title, std::string& author) const {
        title.clear();
        int words = 1 + static_cast<int>(random() % 5);
        for (int i = 0; i < words; ++i) {
            std::string w = title_words[titles(random)];
            title += (i ? " " : "") + (i == 0 ? capitalised(w) : w);
        }
        author = first_name_words[first_names(random)] + " " + surname_words[surnames(random)];
        name = random() % 2 ? author + " - " + title : title;
    }
};

// Two collections of the books library: "Bibliothèque" with 1000 folders of files and a nested
// root over its first folder (so those files are catalogued twice), and "Bureau", whose root is the
// second folder (so those files belong to two collections).
void build(const Catalogue& catalogue, std::int64_t files, bool zipf) {
    auto start = std::chrono::steady_clock::now();
    std::int64_t main_collection = create_collection(catalogue, "Bibliothèque", "books");
    std::int64_t second_collection = create_collection(catalogue, "Bureau", "books");
    std::mt19937_64 random(20261215);
    std::optional<Naming> naming;
    if (zipf) naming.emplace();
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
                bool book = extension != "txt" && extension != "jpg";
                std::string name, title, author;
                if (naming) {
                    naming->draw(random, name, title, author);
                    // Numbered: two files of one folder never share a name.
                    name += " (" + std::to_string(f * per_folder + i) + ")." + extension;
                    if (!book) title.clear(), author.clear();
                } else {
                    name = std::string(WORDS[random() % WORD_COUNT]) + " " + WORDS[random() % WORD_COUNT] + " " +
                           std::to_string(f * per_folder + i) + "." + extension;
                    title = book ? std::string(WORDS[random() % WORD_COUNT]) + " " + WORDS[random() % WORD_COUNT] : "";
                    author = book ? std::string(WORDS[random() % WORD_COUNT]) : "";
                }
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

// The best of `runs` whole program runs (fork, exec, its work, exit), their output discarded:
// wall time, and the processor time of the child. Processor time is the fair figure on a loaded
// machine, where the wall time mostly measures waiting for a processor.
Timing best_run(const std::string& command, int runs) {
    Timing best;
    for (int i = 0; i < runs; ++i) {
        rusage before{}, after{};
        getrusage(RUSAGE_CHILDREN, &before);
        auto start = std::chrono::steady_clock::now();
        int rc = std::system((command + " > /dev/null").c_str());
        double wall = seconds_since(start);
        getrusage(RUSAGE_CHILDREN, &after);
        if (rc != 0) {
            std::printf("failed (%d): %s\n", rc, command.c_str());
            return {-1, -1};
        }
        auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        double cpu = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) - seconds(before.ru_stime);
        best.wall = std::min(best.wall, wall);
        best.cpu = std::min(best.cpu, cpu);
    }
    return best;
}

// The words each measure types: two words that narrow well, one common word (about one file in
// seven), one shorter than a trigram, and the two words as typed letter by letter.
struct TypedWords {
    std::string two;
    std::string common;
    std::string short_word;
    std::vector<std::string> typed;
};

// Each prefix of three characters or more of `words`, as the list searches while they are typed.
std::vector<std::string> letter_by_letter(const std::string& words) {
    std::vector<std::string> out;
    std::size_t letters = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if ((static_cast<unsigned char>(words[i]) & 0xC0) == 0x80) continue;
        letters = words[i] == ' ' ? 0 : letters + 1;
        std::size_t end = i + 1;
        while (end < words.size() && (static_cast<unsigned char>(words[end]) & 0xC0) == 0x80) ++end;
        if (letters >= 3) out.push_back(words.substr(0, end));
    }
    return out;
}

// How many files of the books library the index gives as candidates for a query, and how many
// files the library has.
std::pair<std::int64_t, std::int64_t> candidates(const Catalogue& catalogue, const std::string& query) {
    db::Connection c = open_search_connection(catalogue);
    auto roots = attach_word_index(c, catalogue, collection_scope(std::nullopt, "books"));
    if (!roots) return {-1, -1};
    std::vector<std::string> words = typed_words(query);
    std::pair<std::int64_t, std::int64_t> out{-1, -1};
    if (!word_index_query(words).empty()) {
        Predicate hits = word_hits(*roots, words);
        auto s = c.prepare("SELECT count(*) FROM (" + hits.sql + ")");
        s.bind(hits.args);
        if (s.step()) out.first = s.integer(0);
    }
    out.second = c.query_integer("SELECT sum(files) FROM words.indexed_roots").value_or(0);
    detach_word_index(c);
    return out;
}

// The first build of the index of typed words: its processor and wall time and its size.
void first_build(const Catalogue& catalogue) {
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
}

// The index of typed words: its first build, its size, pages narrowed by it, one root brought up
// to date, and the search tool's whole run beside plocate's over the same paths.
using Measure = std::function<void(const std::string&, SearchArgs, SearchConnection*)>;

// Pages of typed words on a connection kept from one search to the next, as the window's worker
// searches while words are typed: each prefix once, in typing order (each after a bare pass on a
// connection of its own, for the ratio), then the two words again, grouped, and a page without
// words, each the best of three right after a bare pass.
void measure_kept(const Catalogue& catalogue, const Measure& measure, const std::function<std::size_t()>& bare,
                  const TypedWords& typed, const std::string& sort = "nom") {
    std::printf("on a new kept connection, sort %s, typed letter by letter (each once, in order):\n", sort.c_str());
    SearchConnection kept;
    for (const std::string& prefix : typed.typed) {
        SearchArgs args;
        args.library = "books";
        args.limit = 201;
        args.query = prefix;
        args.sort = sort;
        Pair t = side_by_side(bare, [&] { return search(catalogue, args, nullptr, &kept).size(); }, 1);
        std::printf("%-44s %8.3f %5.3f %5.2f %8.3f %5.3f %5.2f %5zu\n", ("\"" + prefix + "\"").c_str(), t.page.cpu,
                    t.bare.cpu, t.page.cpu / t.bare.cpu, t.page.wall, t.bare.wall, t.page.wall / t.bare.wall, t.rows);
    }
    if (sort != "nom") return;
    SearchArgs two;
    two.query = typed.two;
    measure("\"" + typed.two + "\" again, kept connection", two, &kept);
    two.grouped = true;
    measure("\"" + typed.two + "\" grouped, kept connection", two, &kept);
    measure("sort nom, no words, kept connection", SearchArgs(), &kept);
    // Pages by another sort read every candidate: their words typed on, fresh and kept.
    std::printf("sort taille, typed letter by letter, each on a connection of its own:\n");
    for (const std::string& prefix : typed.typed) {
        SearchArgs args;
        args.query = prefix;
        args.sort = "taille";
        measure("\"" + prefix + "\"", args, nullptr);
    }
    measure_kept(catalogue, measure, bare, typed, "taille");
}

void measure_word_index(const Catalogue& catalogue, const Measure& measure, const std::function<std::size_t()>& bare,
                        const fs::path& tools, const TypedWords& typed) {
    std::printf("\nindex of typed words\n");
    first_build(catalogue);

    auto words = [&](const std::string& query, bool grouped = false) {
        SearchArgs args;
        args.query = query;
        args.grouped = grouped;
        auto [found, files] = candidates(catalogue, query);
        std::string label = "\"" + query + "\"" + (grouped ? " grouped" : "");
        if (found >= 0) label += " (" + std::to_string(found) + " cand., " + std::to_string(found * 1000 / std::max<std::int64_t>(1, files)) + " ‰)";
        measure(label, args, nullptr);
    };
    words(typed.two);
    words(typed.common);
    words(typed.two, true);
    words(typed.short_word);
    measure("sort nom, no words", SearchArgs(), nullptr);
    std::printf("typed letter by letter:\n");
    for (const std::string& prefix : typed.typed) words(prefix);
    measure_kept(catalogue, measure, bare, typed);

    // One root changed (the second collection's, a thousandth of the files): only it is read again.
    catalogue.connect([](db::Connection& c) {
        c.execute("UPDATE roots SET revision = revision - 2 WHERE id = (SELECT max(id) FROM roots)");
    });
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpu = std::clock();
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
    // The generated words hold no quote.
    std::string quoted = "'" + typed.two + "'";
    // Each word quoted apart; the search goes on after what it put in, which holds a space too.
    for (std::size_t space = quoted.find(' '); space != std::string::npos; space = quoted.find(' ', space + 3))
        quoted.replace(space, 1, "' '");
    std::string tool = (tools / "search_catalogue").string() + " " + catalogue.filename().string() +
                       " --library books " + quoted;
    std::string plocate = "plocate -d " + plocate_db.string() + " -i -l 200 " + quoted;
    Timing ours, theirs;
    for (int i = 0; i < 5; ++i) {
        Timing a = best_run(tool, 1), b = best_run(plocate, 1);
        ours = {std::min(ours.wall, a.wall), std::min(ours.cpu, a.cpu)};
        theirs = {std::min(theirs.wall, b.wall), std::min(theirs.cpu, b.cpu)};
    }
    std::printf("whole run, \"%s\": search_catalogue %.3f s wall %.3f s processor, plocate -i -l 200 %.3f s wall "
                "%.3f s processor; ratio %.1f wall, %.1f processor\n",
                typed.two.c_str(), ours.wall, ours.cpu, theirs.wall, theirs.cpu, ours.wall / theirs.wall,
                ours.cpu / theirs.cpu);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> positional;
    bool zipf = false;
    bool build_only = false;  // --first-build: only the first build of the index of typed words
    bool typed_only = false;  // --typed: only the pages of typed words, fresh and on a kept connection
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--zipf")
            zipf = true;
        else if (std::string(argv[i]) == "--first-build")
            build_only = true;
        else if (std::string(argv[i]) == "--typed")
            typed_only = true;
        else
            positional.emplace_back(argv[i]);
    }
    fs::path path = positional.size() > 0 ? fs::path(positional[0]) : fs::path("search-bench.sqlite3");
    std::int64_t files = positional.size() > 1 ? std::stoll(positional[1]) : 1'000'000;
    TypedWords typed;
    if (zipf) {
        // A title word of rank 40 and an author's surname of rank 25; the second most common title word.
        typed.two = made_up_word(40, TITLE_SEED) + " " + made_up_word(25, SURNAME_SEED);
        typed.common = made_up_word(1, TITLE_SEED);
        typed.short_word = made_up_word(0, TITLE_SEED).substr(0, 2);
    } else {
        typed.two = "Dune herbert";
        typed.common = "solaris";
        typed.short_word = "du";
    }
    typed.typed = letter_by_letter(typed.two);
    try {
        bool fresh = !fs::exists(path);
        Catalogue catalogue(path);
        if (fresh) build(catalogue, files, zipf);
        // The pages below are first measured as the catalogue alone answers them.
        if (!typed_only) discard_word_index(catalogue);
        if (build_only) {
            first_build(catalogue);
            return 0;
        }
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
        std::printf("%-44s %20s %20s %5s\n", "page of 201 (library \"books\")", "processor  bare ratio",
                    "wall  bare ratio", "rows");

        auto measure = [&](const std::string& label, SearchArgs args, SearchConnection* kept) {
            args.library = "books";
            args.limit = 201;
            Pair t = side_by_side(bare, [&] { return search(catalogue, args, nullptr, kept).size(); }, 3);
            std::printf("%-44s %8.3f %5.3f %5.2f %8.3f %5.3f %5.2f %5zu\n", label.c_str(), t.page.cpu, t.bare.cpu,
                        t.page.cpu / t.bare.cpu, t.page.wall, t.bare.wall, t.page.wall / t.bare.wall, t.rows);
        };
        if (typed_only) {
            refresh_word_index(catalogue);
            SearchArgs two;
            two.query = typed.two;
            measure("\"" + typed.two + "\"", two, nullptr);
            measure_kept(catalogue, measure, bare, typed);
            return 0;
        }
        for (const auto& sort : SORTS) {
            SearchArgs args;
            args.sort = sort.label;
            measure(std::string("sort ") + sort.label + (std::string(sort.label) == "nom" ? " (default)" : ""), args, nullptr);
        }
        SearchArgs words;
        words.query = typed.two;
        measure("two words \"" + typed.two + "\"", words, nullptr);
        SearchArgs grouped;
        grouped.grouped = true;
        measure("grouped", grouped, nullptr);
        SearchArgs shelf;
        shelf.shelf = Shelf{tag};
        measure("tag shelf", shelf, nullptr);
        SearchArgs page;
        page.offset = 200 * 100;
        measure("page 101", page, nullptr);
        measure_word_index(catalogue, measure, bare, fs::absolute(argv[0]).parent_path(), typed);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
