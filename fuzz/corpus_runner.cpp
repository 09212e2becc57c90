// Runs a fuzz target over its seeds (or over the files and folders named on the command line), each
// input once in a child process, and fails when one crashes, throws, or exceeds its limits: CPU time
// and memory above what the runner held before. The regression guard of the fuzz targets.
//
//   <target>_corpus [--write-seeds FOLDER] [--time-limit SECONDS] [--memory-limit MIB] [INPUT...]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "fuzzing.hpp"
#include "support/temp_dir.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// About two seconds of work and 256 MiB for the worst book file, with room for a busy machine.
// Sanitized builds run several times slower and keep freed memory in quarantine for a while.
constexpr int TIME_LIMIT = SANITIZED ? 30 : 6;
constexpr long MEMORY_LIMIT_MIB = SANITIZED ? 1024 : 256;

long resident_kib(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

struct Outcome {
    std::string failure;  // empty when the input passed
    double cpu_seconds = 0;
    long peak_mib = 0;  // above the runner's own
};

Outcome run_one(const ombrelis::fuzzing::Seed& input, int time_limit, long memory_limit_mib) {
    long baseline = resident_kib(::getpid());
    std::cout.flush();
    pid_t child = ::fork();
    if (child < 0) return {"fork failed: " + std::string(std::strerror(errno))};
    if (child == 0) {
        rlimit cpu{static_cast<rlim_t>(time_limit), static_cast<rlim_t>(time_limit) + 1};
        ::setrlimit(RLIMIT_CPU, &cpu);
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.bytes.data()), input.bytes.size());
        ::_exit(0);
    }
    Outcome outcome;
    int status = 0;
    rusage usage{};
    bool killed_for_memory = false;
    while (true) {
        pid_t done = ::wait4(child, &status, WNOHANG, &usage);
        if (done == child) break;
        // Polled while it runs, so that a runaway reading is stopped before it takes the machine.
        if (resident_kib(child) - baseline > memory_limit_mib * 1024) {
            killed_for_memory = true;
            ::kill(child, SIGKILL);
            ::wait4(child, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    outcome.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    outcome.peak_mib = std::max(0L, usage.ru_maxrss - baseline) / 1024;
    if (killed_for_memory || outcome.peak_mib > memory_limit_mib) {
        outcome.failure = "more than " + std::to_string(memory_limit_mib) + " MiB";
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
        outcome.failure = "more than " + std::to_string(time_limit) + " s of CPU time";
    } else if (WIFSIGNALED(status)) {
        outcome.failure = std::string("killed by ") + ::strsignal(WTERMSIG(status));
    } else if (WEXITSTATUS(status) != 0) {
        outcome.failure = "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return outcome;
}

std::vector<ombrelis::fuzzing::Seed> inputs_named(const std::vector<std::string>& names) {
    std::vector<ombrelis::fuzzing::Seed> out;
    auto add = [&](const std::filesystem::path& path) {
        out.push_back({path.filename().string(), ombrelis::testing::read_file(path)});
    };
    for (const auto& name : names) {
        if (std::filesystem::is_directory(name)) {
            for (const auto& entry : std::filesystem::directory_iterator(name))
                if (entry.is_regular_file()) add(entry.path());
        } else {
            add(name);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::filesystem::path> write_seeds;
    int time_limit = TIME_LIMIT;
    long memory_limit_mib = MEMORY_LIMIT_MIB;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--write-seeds" && i + 1 < argc) write_seeds = argv[++i];
        else if (argument == "--time-limit" && i + 1 < argc) time_limit = std::stoi(argv[++i]);
        else if (argument == "--memory-limit" && i + 1 < argc) memory_limit_mib = std::stol(argv[++i]);
        else names.push_back(argument);
    }

    auto inputs = names.empty() ? ombrelis::fuzzing::seeds() : inputs_named(names);
    if (write_seeds) {
        std::filesystem::create_directories(*write_seeds);
        for (const auto& seed : inputs) ombrelis::testing::write_file(*write_seeds / seed.name, seed.bytes);
        std::cout << inputs.size() << " seeds written to " << write_seeds->string() << "\n";
        return 0;
    }

    ombrelis::testing::TempDir folder;
    ombrelis::fuzzing::use_folder(folder.path());
    int failures = 0;
    for (const auto& input : inputs) {
        Outcome outcome = run_one(input, time_limit, memory_limit_mib);
        std::ostringstream line;
        line.setf(std::ios::fixed);
        line.precision(2);
        line << (outcome.failure.empty() ? "ok     " : "FAILED ") << input.name << " (" << input.bytes.size()
             << " bytes): " << outcome.cpu_seconds << " s, " << outcome.peak_mib << " MiB";
        if (!outcome.failure.empty()) line << ": " << outcome.failure;
        std::cout << line.str() << std::endl;
        if (!outcome.failure.empty()) ++failures;
    }
    std::cout << inputs.size() - static_cast<std::size_t>(failures) << " of " << inputs.size() << " inputs within "
              << time_limit << " s and " << memory_limit_mib << " MiB" << std::endl;
    return failures == 0 ? 0 : 1;
}
