#pragma once
// How long the event loop went without turning, measured from its own side: a precise timer
// beats every few milliseconds, and each late beat is a time the window could not answer a key
// or a click. Beside each gap, the processor time the event thread itself spent in it, which
// tells work on the event thread from waiting for a processor on a loaded machine. Shared by the
// benchmarks that drive the main window.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <stdlib.h>
#include <time.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ombrelis::bench {

// Processor time of the calling thread, or of the whole process (every thread).
inline double processor_seconds(bool whole_process = false) {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (whole_process ? !GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)
                      : !GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    auto ticks = [](const FILETIME& t) { return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return double(ticks(kernel) + ticks(user)) / 1e7;
#else
    timespec t{};
    clock_gettime(whole_process ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
#endif
}
inline double thread_seconds() { return processor_seconds(false); }

// The wait for a processor in one thread's scheduler statistics (Linux); -1 when unreadable.
inline double schedstat_waiting_seconds(const char* path) {
    std::FILE* file = std::fopen(path, "r");
    if (!file) return -1;
    unsigned long long running = 0, waiting = 0;
    int read = std::fscanf(file, "%llu %llu", &running, &waiting);
    std::fclose(file);
    return read == 2 ? double(waiting) / 1e9 : -1;
}

// Time the calling thread spent ready to run but waiting for a processor (Linux's scheduler
// statistics); -1 where they cannot be read. What is left of a gap after this and the thread's own
// processor time is time it slept: blocked on a lock, a file or the database.
inline double thread_waiting_seconds() {
#ifdef __linux__
    return schedstat_waiting_seconds("/proc/thread-self/schedstat");
#else
    return -1;
#endif
}

// The same summed over the living threads of the process; -1 where it cannot be read.
inline double process_waiting_seconds() {
#ifdef __linux__
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    double total = 0;
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::string path = std::string("/proc/self/task/") + task->d_name + "/schedstat";
        total += std::max(0.0, schedstat_waiting_seconds(path.c_str()));
    }
    closedir(tasks);
    return total;
#else
    return -1;
#endif
}

// The beats of the event loop: the longest gaps between them, less the beat itself.
struct Heartbeat {
    static constexpr int BEAT_MS = 4;
    QTimer timer;
    QElapsedTimer clock;
    qint64 last_ns = 0;
    double last_cpu = 0;
    double last_wait = 0;
    std::vector<double> gaps_ms;
    double worst_ms = 0;
    double worst_cpu_ms = 0;  // the event thread's processor time in the worst gap
    double worst_wait_ms = 0; // and its wait for a processor in it (-1: unknown)
    double busiest_ms = 0;    // the most processor time the event thread spent between two beats
    std::size_t own_long = 0; // gaps over 50 ms in which the event thread itself worked 50 ms or more

    Heartbeat() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(BEAT_MS);
        QObject::connect(&timer, &QTimer::timeout, [this] { beat(); });
    }
    void start() {
        gaps_ms.clear();
        worst_ms = worst_cpu_ms = worst_wait_ms = busiest_ms = 0;
        own_long = 0;
        clock.start();
        last_ns = clock.nsecsElapsed();
        last_cpu = thread_seconds();
        last_wait = thread_waiting_seconds();
        timer.start();
    }
    void stop() { timer.stop(); }
    void beat() {
        qint64 now = clock.nsecsElapsed();
        double cpu = thread_seconds();
        double wait = thread_waiting_seconds();
        double gap = std::max(0.0, double(now - last_ns) / 1e6 - BEAT_MS);
        gaps_ms.push_back(gap);
        busiest_ms = std::max(busiest_ms, (cpu - last_cpu) * 1e3);
        if (gap > 50 && (cpu - last_cpu) * 1e3 >= 50) ++own_long;
        if (gap > worst_ms) {
            worst_ms = gap;
            worst_cpu_ms = (cpu - last_cpu) * 1e3;
            worst_wait_ms = wait < 0 ? -1 : (wait - last_wait) * 1e3;
        }
        last_ns = now;
        last_cpu = cpu;
        last_wait = wait;
    }
    double percentile(double p) const {
        if (gaps_ms.empty()) return 0;
        std::vector<double> sorted = gaps_ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, std::size_t(p * double(sorted.size())))];
    }
    std::size_t over(double ms) const {
        return std::size_t(std::count_if(gaps_ms.begin(), gaps_ms.end(), [ms](double g) { return g > ms; }));
    }
};

// Lets the event loop run for `ms`, sleeping between events as the window's own loop does.
// (processEvents with a time limit never waits for events: looping on it kept the event thread
// busy, taking a processor from the workers it was waiting for.)
inline void run_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The one-minute load average; -1 where the system has none.
inline double load_average() {
#ifdef _WIN32
    return -1;
#else
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
#endif
}

}  // namespace ombrelis::bench
