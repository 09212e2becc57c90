// Duplicate check benchmark: a generated tree of files (unique sizes, equal sizes with other
// contents, groups of identical files, a few large ones) checked by the program, against
// `jdupes -r` and `rdfind` on the same tree, and SHA-256 hashing against `openssl speed` (when
// installed: bench/references.sh installs them). Every run is warm (the tree is read once first).
//   duplicates_bench [FOLDER] [MEGABYTES] [--keep]     default: a temporary folder, 512
// With --keep an existing tree in FOLDER is reused and left in place (for profiling the check alone).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/duplicates/duplicates.hpp"
#include "core/text.hpp"
#include "core/windows/volumes.hpp"

using namespace ombrelis;
namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string random_bytes(std::mt19937_64& random, std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t v = random();
        std::copy_n(reinterpret_cast<const char*>(&v), 8, out.begin() + std::ptrdiff_t(i));
    }
    return out;
}

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// About `megabytes` of files in 20 folders: half the volume in many small files of unique sizes,
// the rest in pairs and triples of identical files and in files of a shared size whose contents
// differ only in their last byte (so their hashes, not their sizes, tell them apart).
std::vector<std::string> build(const fs::path& root, std::size_t megabytes) {
    std::mt19937_64 random(1215);
    std::vector<std::string> files;
    std::size_t budget = megabytes << 20, used = 0, n = 0;
    auto add = [&](const std::string& bytes) {
        std::string relative = "d" + std::to_string(n % 20) + "/f" + std::to_string(n) + ".bin";
        ++n;
        write(root / relative, bytes);
        files.push_back(relative);
        used += bytes.size();
    };
    std::size_t size = 4096;
    while (used < budget / 2) {
        add(random_bytes(random, size));
        size += 1 + random() % 65536;
    }
    while (used < budget) {
        std::size_t shared = (1 << 20) + random() % (8 << 20);
        std::string bytes = random_bytes(random, shared);
        switch (random() % 3) {
        case 0: add(bytes); add(bytes); break;
        case 1: add(bytes); add(bytes); add(bytes); break;
        default:
            add(bytes);
            bytes.back() ^= 1;
            add(bytes);
        }
    }
    return files;
}

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wall-clock and processor seconds (user and system) of a command.
std::pair<double, double> timed_command(const std::string& command) {
    double cpu = cpu_seconds(RUSAGE_CHILDREN);
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return {-1, -1};
    return {seconds(start), cpu_seconds(RUSAGE_CHILDREN) - cpu};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool keep = std::erase(args, std::string("--keep")) > 0;
    fs::path root = args.size() > 0 ? fs::path(args[0]) : fs::temp_directory_path() / "ombrelis-duplicates-bench";
    std::size_t megabytes = args.size() > 1 ? std::size_t(std::atol(args[1].c_str())) : 512;
    std::vector<std::string> files;
    const fs::path listing = root.string() + ".files";  // beside the tree, so that no program reads it
    if (keep && fs::exists(listing)) {
        std::ifstream list(listing);
        for (std::string line; std::getline(list, line);) files.push_back(line);
    } else {
        fs::remove_all(root);
        files = build(root, megabytes);
        std::ofstream list(listing);
        for (const auto& file : files) list << file << '\n';
    }
    std::printf("tree: %zu files, %zu MiB in %s\n", files.size(), megabytes, root.c_str());

    Location location = locate(root);
    std::vector<CandidateRow> rows;
    for (const auto& file : files) {
        CandidateRow row;
        row.relative = file;
        std::replace(row.relative.begin(), row.relative.end(), '/', '\\');
        row.name = file.substr(file.rfind('/') + 1);
        row.volume = location.volume;
        row.root_relative = location.relative;
        row.volume_path = location.relative == "." ? row.relative : location.relative + "\\" + row.relative;
        row.root_path = path_utf8(root);
        row.collection_name = "Bench";
        row.full_path = full_path(row.root_path, row.relative);
        rows.push_back(std::move(row));
    }
    CancelFlag cancel{false};
    // On a busy machine wall-clock times mostly measure waiting: processor times are shown beside them.
    // Where the time goes: the wall-clock seconds of each phase, from its first report to the next
    // phase's.
    std::vector<std::pair<std::string, double>> phases;
    auto check_once = [&] {
        double cpu = cpu_seconds(RUSAGE_SELF);
        auto start = std::chrono::steady_clock::now();
        phases.clear();
        auto phase_start = start;
        DuplicateCheck check(cancel, [&](const Message& phase, std::int64_t done, std::int64_t total) {
            if (done != 0) return;
            auto now = std::chrono::steady_clock::now();
            if (!phases.empty()) phases.back().second = std::chrono::duration<double>(now - phase_start).count();
            phases.emplace_back(phase.french() + " (" + std::to_string(total) + ")", 0.0);
            phase_start = now;
        });
        Result result = check.run(rows);
        if (!phases.empty()) phases.back().second = seconds(phase_start);
        std::pair<double, double> took{seconds(start), cpu_seconds(RUSAGE_SELF) - cpu};
        std::size_t copies = 0;
        for (const auto& group : result.groups) copies += group.size();
        std::printf("  ombrelis: %zu groups, %zu copies, %zu issues\n", result.groups.size(), copies,
                    result.issues.size());
        return took;
    };
    check_once();  // warms the cache for everyone
    auto ours = check_once();

    std::printf("%-28s %10s %8s %10s %8s\n", "duplicate check", "wall s", "ratio", "cpu s", "ratio");
    auto line = [&](const char* name, std::pair<double, double> t) {
        std::printf("%-28s %10.3f %8.2f %10.3f %8.2f\n", name, t.first, ours.first / t.first, t.second,
                    ours.second / t.second);
    };
    line("ombrelis", ours);
    for (const auto& [phase, took] : phases) std::printf("  %-46s %8.3f\n", phase.c_str(), took);
    if (have("jdupes")) line("jdupes -r", timed_command("jdupes -r -q '" + root.string() + "' > /dev/null"));
    if (have("rdfind")) {
        fs::path results = fs::temp_directory_path() / "ombrelis-rdfind-results.txt";
        line("rdfind", timed_command("rdfind -outputname '" + results.string() + "' '" + root.string() +
                                     "' > /dev/null"));
        fs::remove(results);
    }

    // Hashing throughput: one large file through the check's own reading and hashing.
    fs::path big = root / "big.bin";
    {
        std::mt19937_64 random(5);
        std::ofstream out(big, std::ios::binary);
        for (int i = 0; i < 512; ++i) out << random_bytes(random, 1 << 20);
    }
    CandidateRow row = rows.front();
    row.relative = row.name = "big.bin";
    row.volume_path = location.relative == "." ? row.relative : location.relative + "\\" + row.relative;
    DuplicateCheck hasher(cancel);
    std::optional<Copy> copy = hasher.inspect({row});
    if (!copy) return 1;
    hasher.hash_copy(*copy);  // warm
    auto start = std::chrono::steady_clock::now();
    hasher.hash_copy(*copy);
    double rate = 512.0 / seconds(start);
    // The hashing phase of the measured check: every file of a shared size, two at a time.
    std::map<std::uintmax_t, int> sizes;
    for (const auto& file : files) ++sizes[fs::file_size(root / file)];
    double shared = 0;
    for (const auto& [size, count] : sizes)
        if (count > 1) shared += double(size) * count;
    double phase_rate = phases.size() > 1 && phases[1].second > 0 ? shared / (1 << 20) / phases[1].second : 0;
    double reference = 0;
    if (have("openssl")) {
        // "sha256 ... <rate for 1 MiB blocks>k" in kilobytes (1000 bytes) per second.
        // -elapsed: wall-clock like ours (by default openssl speed counts processor time only).
        std::string command = "openssl speed -elapsed -evp sha256 -bytes 1048576 -seconds 3 2>/dev/null | tail -1";
        FILE* pipe = popen(command.c_str(), "r");
        char line[512] = {};
        if (pipe && std::fgets(line, sizeof line, pipe)) {
            std::smatch match;
            std::string text = line;
            if (std::regex_search(text, match, std::regex(R"(([0-9.]+)k\s*$)")))
                reference = std::stod(match[1]) * 1000 / (1 << 20);
        }
        if (pipe) pclose(pipe);
    }
    auto throughput = [&](const char* name, double value) {
        if (reference > 0)
            std::printf("%-36s %8.0f MiB/s %8.2f\n", name, value, value / reference);
        else
            std::printf("%-36s %8.0f MiB/s\n", name, value);
    };
    std::printf("%-36s %14s %8s\n", "SHA-256", "", "ratio");
    throughput("ombrelis, one warm file", rate);
    throughput("ombrelis, hashing phase (2 threads)", phase_rate);
    if (reference > 0) std::printf("%-36s %8.0f MiB/s\n", "openssl speed -evp sha256 (1 core)", reference);
    fs::remove(big);
    if (!keep) {
        fs::remove_all(root);
        fs::remove(listing);
    }
    return 0;
}
