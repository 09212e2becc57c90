// Synchronisation benchmark: generates trees of files and folders (Unicode names) and a folder of
// EPUB and PDF books in a temporary folder, then times the first synchronisation, a second one of
// the unchanged tree and one after touching 1 % of the files, against `du -s` of the same tree and a
// bare insert of the same rows. Prints medians, ratios and the longest time SQLite's write lock was
// held (seen by a second connection that keeps asking for it). Memory is measured on the real path:
// the `scan_folder` tool run as a child process, its peak resident size read from outside, against
// the same tool synchronising an empty folder. Times and sizes are never asserted.
//   scan_bench [--entries N] [--small N] [--flat N] [--runs R] [--books N] [--keep]
// --entries: a tree of nine files and eight subfolders a folder (default 100000 entries);
// --small: a tree of small folders, ten files each (default 55260 entries);
// --flat: N empty files in 1000 folders (default 0: not made). A size of 0 skips that tree.
#include <sqlite3.h>
#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/failures.hpp"
#include "core/store/collections.hpp"
#include "core/store/roots.hpp"
#include "core/store/scan.hpp"
#include "support/epub_builder.hpp"
#ifdef OMBRELIS_BENCH_PDF
#include "support/pdf_builder.hpp"
#endif

using namespace ombrelis;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const WORDS[] = {"Bibliothèque", "été",     "Straße", "Ωμέγα", "книги", "東京",  "café",  "naïve",
                             "Übersicht",    "señor",   "Ærø",    "Łódź",  "dune",  "notes", "photos", "archives"};
constexpr std::size_t WORD_COUNT = sizeof(WORDS) / sizeof(WORDS[0]);
const char* const EXTENSIONS[] = {"txt", "jpg", "mp3", "docx", "png", "odt", "flac", "md"};
constexpr std::size_t EXTENSION_COUNT = sizeof(EXTENSIONS) / sizeof(EXTENSIONS[0]);

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

std::string name_of(std::uint64_t n) {
    return std::string(WORDS[n % WORD_COUNT]) + " " + std::to_string(n);
}

// About one folder for ten entries, eight subfolders per folder (so five levels for 100 000
// entries, six for a million), nine files in each folder; every name carries its number so the
// tree is the same on every run.
std::int64_t generate_tree(const fs::path& top, std::int64_t entries) {
    fs::create_directories(top);
    std::vector<fs::path> folders{top};
    std::int64_t made = 0;
    std::int64_t files = 0;
    for (std::size_t i = 0; i < folders.size() && made < entries; ++i) {
        for (int f = 0; f < 9 && made < entries; ++f, ++made, ++files) {
            std::uint64_t n = std::uint64_t(made);
            std::ofstream(folders[i] / (name_of(n) + "." + EXTENSIONS[n % EXTENSION_COUNT])) << n;
        }
        for (int d = 0; d < 8 && made < entries; ++d, ++made) {
            fs::path child = folders[i] / name_of(std::uint64_t(made));
            fs::create_directory(child);
            folders.push_back(child);
        }
    }
    return files;
}

// Small folders: ten files in each, three subfolders under each of the first folders until the
// count is reached, as a tree of albums or of photographs sorted by day.
std::int64_t generate_small_tree(const fs::path& top, std::int64_t entries) {
    fs::create_directories(top);
    std::int64_t folders_wanted = std::max<std::int64_t>(0, (entries - 10) / 11);
    std::vector<fs::path> folders{top};
    std::int64_t made = 0;
    for (std::size_t i = 0; std::int64_t(folders.size()) - 1 < folders_wanted; ++i)
        for (int d = 0; d < 3 && std::int64_t(folders.size()) - 1 < folders_wanted; ++d, ++made) {
            fs::path child = folders[i] / name_of(std::uint64_t(made));
            fs::create_directory(child);
            folders.push_back(child);
        }
    std::int64_t files = 0;
    for (const fs::path& folder : folders)
        for (int f = 0; f < 10 && made < entries; ++f, ++made, ++files) {
            std::uint64_t n = std::uint64_t(made);
            std::ofstream(folder / (name_of(n) + "." + EXTENSIONS[n % EXTENSION_COUNT])) << n;
        }
    return files;
}

// Empty files spread over 1000 folders, as a drive of a million small files.
std::int64_t generate_flat_tree(const fs::path& top, std::int64_t entries) {
    fs::create_directories(top);
    std::int64_t made = 0, files = 0;
    std::int64_t per_folder = std::max<std::int64_t>(1, entries / 1000 - 1);
    for (int d = 0; d < 1000 && made < entries; ++d) {
        fs::path folder = top / name_of(std::uint64_t(made++));
        fs::create_directory(folder);
        for (std::int64_t f = 0; f < per_folder && made < entries; ++f, ++made, ++files) {
            std::uint64_t n = std::uint64_t(made);
            std::ofstream(folder / (name_of(n) + "." + EXTENSIONS[n % EXTENSION_COUNT]));
        }
    }
    return files;
}

std::int64_t generate_books(const fs::path& top, std::int64_t count) {
    fs::create_directories(top);
    std::int64_t made = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        std::string title = name_of(std::uint64_t(i) * 7) + " — tome " + std::to_string(i);
        std::string author = WORDS[(i * 3) % WORD_COUNT];
#ifdef OMBRELIS_BENCH_PDF
        if (i % 3 == 2) {
            testing::PdfSpec spec;
            spec.title = title;
            spec.author = author;
            testing::write_pdf(top / ("livre " + std::to_string(i) + ".pdf"), spec);
            ++made;
            continue;
        }
#endif
        testing::EpubSpec spec;
        spec.package.titles = {title};
        spec.package.creators = {author};
        testing::write_epub(top / ("livre " + std::to_string(i) + ".epub"), spec);
        ++made;
    }
    return made;
}

// A second connection asking for the write lock again and again: the longest wait it had is the
// longest time another program would have waited on the catalogue.
class LockProbe {
public:
    explicit LockProbe(const fs::path& file) {
        thread_ = std::thread([this, name = file.string()] {
            sqlite3* db = nullptr;
            if (sqlite3_open(name.c_str(), &db) != SQLITE_OK) return;
            sqlite3_busy_timeout(db, 600000);
            while (!stop_) {
                auto start = Clock::now();
                if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK)
                    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                longest_ = std::max(longest_.load(), seconds_since(start));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            sqlite3_close(db);
        });
    }
    double finish() {
        stop_ = true;
        thread_.join();
        return longest_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<double> longest_{0};
    std::thread thread_;
};

// The peak resident size, in KiB, of the scan_folder tool beside this program synchronising the
// folder into the catalogue; -1 when it could not be run or failed. It is read by /usr/bin/time,
// which forks the tool from its own small process: a process started straight from this one would
// inherit this one's peak (Linux carries it over exec).
#ifndef _WIN32
long tool_peak_kb(const fs::path& catalogue, const fs::path& folder, const fs::path& report) {
    fs::path tool = fs::read_symlink("/proc/self/exe").parent_path() / "scan_folder";
    std::string a[] = {"/usr/bin/time", "-f", "%M", "-o", report.string(), tool.string(), catalogue.string(),
                       folder.string()};
    char* argv[] = {a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(), a[5].data(), a[6].data(),
                    a[7].data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    std::ifstream in(report);
    long kb = -1;
    in >> kb;
    return in ? kb : -1;
}
#else
// Measured on Linux only: the figure comes from /usr/bin/time.
long tool_peak_kb(const fs::path&, const fs::path&, const fs::path&) { return -1; }
#endif

struct Timed {
    double seconds = 0;
    double lock = 0;
};

struct Bench {
    fs::path work;
    int runs = 3;
    int catalogues = 0;

    // A new catalogue with one collection over the folder.
    std::pair<fs::path, std::int64_t> fresh(const fs::path& folder) {
        fs::path file = work / ("catalogue-" + std::to_string(++catalogues)) / "catalogue.sqlite3";
        Catalogue catalogue(file);
        std::int64_t collection = create_collection(catalogue, "Banc " + std::to_string(catalogues), "books");
        add_root(catalogue, collection, folder);
        return {file, collection};
    }

    Timed synchronise(const fs::path& file, std::int64_t collection) {
        Catalogue catalogue(file);
        LockProbe probe(file);
        auto start = Clock::now();
        synchronize(catalogue, collection);
        Timed t{seconds_since(start), 0};
        t.lock = probe.finish();
        return t;
    }

    // Peak resident size of the tool above its own baseline (an empty folder), first synchronisation
    // and a rescan of the unchanged tree, each the smallest of `runs` (other programs' memory does
    // not count in it, so the smallest is the tool's own).
    void memory(const fs::path& folder, std::int64_t entries) {
        long base = -1, first = -1, rescan = -1;
        auto least = [](long& kept, long now) { kept = kept < 0 ? now : std::min(kept, now); };
        fs::path empty = work / "vide";
        fs::create_directories(empty);
        for (int run = 0; run < runs; ++run) {
            fs::path dir = work / ("memoire-" + std::to_string(run));
            fs::create_directories(dir / "a");
            fs::create_directories(dir / "b");
            fs::path report = dir / "time.txt";
            least(base, tool_peak_kb(dir / "a" / "catalogue.sqlite3", empty, report));
            least(first, tool_peak_kb(dir / "b" / "catalogue.sqlite3", folder, report));
            least(rescan, tool_peak_kb(dir / "b" / "catalogue.sqlite3", folder, report));
            fs::remove_all(dir);
        }
        if (base < 0 || first < 0 || rescan < 0) {
            std::printf("peak resident memory: scan_folder could not be run under /usr/bin/time (it is built with the "
                        "interface: --target scan_folder)\n");
            return;
        }
        auto per_entry = [entries](long kb) { return double(kb) * 1024 / double(entries); };
        std::printf("peak resident memory of scan_folder (smallest of %d): baseline %.1f MB; first synchronisation "
                    "%.1f MB above it, %.0f bytes per entry; unchanged rescan %.1f MB above it, %.0f bytes per entry\n",
                    runs, base / 1024.0, (first - base) / 1024.0, per_entry(first - base), (rescan - base) / 1024.0,
                    per_entry(rescan - base));
    }

    double du(const fs::path& folder) {
        std::string command = "du -s '" + folder.string() + "' >/dev/null";
        auto start = Clock::now();
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "du failed\n");
        return seconds_since(start);
    }

    // The same rows inserted with one prepared statement in one transaction into an empty catalogue.
    double bare_insert(const fs::path& synced, std::int64_t synced_collection, const fs::path& folder) {
        Catalogue from(synced);
        std::int64_t root_id = roots(from, synced_collection).at(0).id;
        PreviousEntries rows = stored_entries(from, root_id);
        auto [file, collection] = fresh(folder);
        Catalogue to(file);
        std::int64_t new_root = roots(to, collection).at(0).id;
        auto start = Clock::now();
        to.connect([&](db::Connection& c) {
            c.begin();
            auto insert = c.prepare("INSERT INTO entries VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            for (const auto& [key, r] : rows) {
                insert.bind({new_root, r.relative, r.parent, r.name, r.volume_path, r.kind, r.extension, r.size,
                             r.modified, r.first_seen, r.title, r.author, r.state, r.title_source, r.author_source});
                insert.run();
            }
        });
        return seconds_since(start);
    }

    void line(const char* what, double ours, double reference, const char* reference_name, double lock,
              std::int64_t entries) {
        std::printf("%-34s %9.3f s  %-22s %9.3f s  ratio %5.2f  %9.0f entries/s  write lock held ≤ %.3f s\n", what,
                    ours, reference_name, reference, reference > 0 ? ours / reference : 0.0,
                    ours > 0 ? double(entries) / ours : 0.0, lock);
    }

    void tree(const char* what, std::int64_t entries, std::int64_t (*generate)(const fs::path&, std::int64_t)) {
        fs::path folder = work / "arbre";
        auto start = Clock::now();
        std::int64_t files = generate(folder, entries);
        std::printf("%s: %lld entries (%lld files) generated in %.1f s\n", what, (long long)entries, (long long)files,
                    seconds_since(start));
        du(folder);  // warm the cache

        std::vector<double> first, second, touched, dus, inserts, locks1, locks2, locks3;
        std::vector<fs::path> touch_list;
        for (const auto& item : fs::recursive_directory_iterator(folder))
            if (item.is_regular_file() && touch_list.size() * 100 < std::size_t(files) &&
                std::hash<std::string>{}(item.path().filename().string()) % 100 == 0)
                touch_list.push_back(item.path());
        for (int run = 0; run < runs; ++run) {
            auto [file, collection] = fresh(folder);
            Timed t = synchronise(file, collection);
            first.push_back(t.seconds);
            locks1.push_back(t.lock);
            t = synchronise(file, collection);
            second.push_back(t.seconds);
            locks2.push_back(t.lock);
            for (const auto& path : touch_list)
                fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(run + 1));
            t = synchronise(file, collection);
            touched.push_back(t.seconds);
            locks3.push_back(t.lock);
            dus.push_back(du(folder));
            inserts.push_back(bare_insert(file, collection, folder));
            fs::remove_all(file.parent_path());
        }
        double d = median(dus), floor = d + median(inserts);
        std::printf("references: du -s %.3f s, bare insert %.3f s\n", d, median(inserts));
        line("first synchronisation", median(first), floor, "du -s + bare insert", median(locks1), entries);
        line("second, unchanged", median(second), d, "du -s", median(locks2), entries);
        std::printf("  (%zu files touched)\n", touch_list.size());
        line("second, 1 % touched", median(touched), d, "du -s", median(locks3), entries);
        memory(folder, entries);
        fs::remove_all(folder);
    }

    void books(std::int64_t count) {
        fs::path folder = work / "livres";
        auto start = Clock::now();
        std::int64_t made = generate_books(folder, count);
        std::printf("books: %lld generated in %.1f s\n", (long long)made, seconds_since(start));
        du(folder);
        std::vector<double> ours, locks, floors, tools;
        bool exiftool = std::system("command -v exiftool >/dev/null 2>&1") == 0;
        for (int run = 0; run < runs; ++run) {
            auto [file, collection] = fresh(folder);
            Timed t = synchronise(file, collection);
            ours.push_back(t.seconds);
            locks.push_back(t.lock);
            fs::remove_all(file.parent_path());
            // The I/O floor: the first and last 64 KiB of each book.
            auto floor_start = Clock::now();
            std::vector<char> block(65536);
            for (const auto& item : fs::directory_iterator(folder)) {
                std::ifstream in(item.path(), std::ios::binary);
                in.read(block.data(), std::streamsize(block.size()));
                in.seekg(-std::min<std::streamoff>(65536, std::streamoff(item.file_size())), std::ios::end);
                in.read(block.data(), std::streamsize(block.size()));
            }
            floors.push_back(seconds_since(floor_start));
            if (exiftool) {
                auto tool_start = Clock::now();
                std::string command = "exiftool -q -r -j '" + folder.string() + "' >/dev/null 2>&1";
                if (std::system(command.c_str()) < 0) std::fprintf(stderr, "exiftool failed\n");
                tools.push_back(seconds_since(tool_start));
            }
        }
        line("first synchronisation of books", median(ours), median(floors), "first+last blocks", median(locks),
             made);
        if (exiftool)
            std::printf("%-34s %9.3f s  ratio exiftool/ours %.1f\n", "exiftool -r -j", median(tools),
                        median(tools) / median(ours));
        else
            std::printf("exiftool -r -j: not installed (bench/references.sh installs it)\n");
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::int64_t entries = 100'000;
    std::int64_t small = 55'260;
    std::int64_t flat = 0;
    std::int64_t book_count = 3'000;
    int runs = 3;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--entries" && i + 1 < argc) entries = std::atoll(argv[++i]);
        else if (a == "--small" && i + 1 < argc) small = std::atoll(argv[++i]);
        else if (a == "--flat" && i + 1 < argc) flat = std::atoll(argv[++i]);
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--books" && i + 1 < argc) book_count = std::atoll(argv[++i]);
        else if (a == "--keep") keep = true;
        else {
            std::fprintf(stderr, "usage: scan_bench [--entries N] [--small N] [--flat N] [--runs R] [--books N] [--keep]\n");
            return 2;
        }
    }
    Bench bench;
    bench.runs = runs;
    bench.work = fs::temp_directory_path() / ("ombrelis-scan-bench-" + std::to_string(::getpid()));
    try {
        fs::create_directories(bench.work);
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("work folder: %s, %d runs, medians\n", bench.work.string().c_str(), runs);
        if (entries > 0) bench.tree("tree", entries, generate_tree);
        if (small > 0) bench.tree("small folders", small, generate_small_tree);
        if (flat > 0) bench.tree("1000 folders", flat, generate_flat_tree);
        if (book_count > 0) bench.books(book_count);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "scan_bench: %s\n", failure.what());
        if (!keep) fs::remove_all(bench.work);
        return 1;
    }
    if (!keep) fs::remove_all(bench.work);
    return 0;
}
