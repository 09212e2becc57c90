// Typing benchmark: opens the main window on a catalogue (search_bench's, say), types words into the
// search box letter by letter as a person does, and records from the event loop's side how long it
// went without turning: a precise timer beats every few milliseconds, and each late beat is a time
// the window could not answer a key or a click. Beside each gap, the processor time the event
// thread itself spent in it, which tells work on the event thread from waiting for a processor on
// a loaded machine.
//   typing_bench CATALOGUE [--no-index] [WORDS...]
//     --no-index   delete the index of typed words first, so that typing happens while the window
//                  builds it again
//   default words: "dune herbert" "solaris" "fondation asimov"
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/messages.hpp"
#include "core/sessions.hpp"
#include "core/store/catalogue.hpp"
#include "core/store/word_index.hpp"
#include "ui/app/app.hpp"
#include "ui/app/results.hpp"
#include "ui/app/results_model.hpp"
#include "ui/app/startup.hpp"

using namespace ombrelis;

namespace {

// A key every 120 ms (a quick typist), a pause of 600 ms after each word.
constexpr int KEY_MS = 120;
constexpr int WORD_PAUSE_MS = 600;
constexpr int BEAT_MS = 4;

// Processor time of the calling thread.
double thread_seconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    auto ticks = [](const FILETIME& t) { return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return double(ticks(kernel) + ticks(user)) / 1e7;
#else
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
#endif
}

// The beats of the event loop: the longest gaps between them, less the beat itself.
struct Heartbeat {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last_ns = 0;
    double last_cpu = 0;
    std::vector<double> gaps_ms;
    double worst_ms = 0;
    double worst_cpu_ms = 0;  // the event thread's processor time in the worst gap
    double busiest_ms = 0;    // the most processor time the event thread spent between two beats

    Heartbeat() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(BEAT_MS);
        QObject::connect(&timer, &QTimer::timeout, [this] { beat(); });
    }
    void start() {
        gaps_ms.clear();
        worst_ms = worst_cpu_ms = busiest_ms = 0;
        clock.start();
        last_ns = clock.nsecsElapsed();
        last_cpu = thread_seconds();
        timer.start();
    }
    void stop() { timer.stop(); }
    void beat() {
        qint64 now = clock.nsecsElapsed();
        double cpu = thread_seconds();
        double gap = std::max(0.0, double(now - last_ns) / 1e6 - BEAT_MS);
        gaps_ms.push_back(gap);
        busiest_ms = std::max(busiest_ms, (cpu - last_cpu) * 1e3);
        if (gap > worst_ms) {
            worst_ms = gap;
            worst_cpu_ms = (cpu - last_cpu) * 1e3;
        }
        last_ns = now;
        last_cpu = cpu;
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

void send_key(QWidget* target, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
}

// Lets the event loop run for `ms`.
void run_for(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, ms - int(clock.elapsed()));
}

// The one-minute load average; -1 where the system has none.
double load_average() {
#ifdef _WIN32
    return -1;
#else
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s CATALOGUE [--no-index] [WORDS...]\n", argv[0]);
        return 2;
    }
    if (!std::filesystem::is_regular_file(argv[1])) {
        std::fprintf(stderr, "no catalogue file at %s\n", argv[1]);
        return 1;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    bool fresh_index = false;
    std::vector<QString> phrases;
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-index")
            fresh_index = true;
        else
            phrases.push_back(QString::fromLocal8Bit(argv[i]));
    }
    if (phrases.empty()) phrases = {QStringLiteral("dune herbert"), QStringLiteral("solaris"), QStringLiteral("fondation asimov")};

    QApplication application(argc, argv);
    try {
        load_catalogues(default_locales_folder());
        Catalogue catalogue(argv[1]);
        if (fresh_index) discard_word_index(catalogue);
        std::printf("index of typed words %s; load average %.1f\n",
                    word_index_current(catalogue) ? "current" : "missing or behind (the window brings it up to date)",
                    load_average());
        QWidget window;
        ui::prepare_main_window(&window);
        CatalogueSession session(catalogue.filename());
        QElapsedTimer opening;
        opening.start();
        ui::App app(&window, catalogue, &session);
        app.enter_library(std::string("books"));
        window.show();
        ui::Results& results = app.results();
        results.wait_for_page(600000);
        std::printf("window open, first page in %.2f s\n", double(opening.elapsed()) / 1e3);
        auto* entry = window.findChild<QLineEdit*>(QStringLiteral("search_entry"));
        if (!entry) throw std::runtime_error("no search box");

        std::printf("%-20s %9s %9s %9s %9s %12s %6s %10s %6s\n", "typed", "worst ms", "its cpu", "most cpu",
                    "p99 ms", "gaps > 50 ms", "beats", "last page", "rows");
        Heartbeat heartbeat;
        for (const QString& phrase : phrases) {
            entry->setFocus();
            entry->clear();
            results.refresh_results();
            results.wait_for_page(600000);
            heartbeat.start();
            // From the last key to the page that answers the whole phrase.
            QElapsedTimer typing;
            for (QChar c : phrase) {
                send_key(entry, c == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key_unknown, QString(c));
                typing.start();
                run_for(c == QLatin1Char(' ') ? WORD_PAUSE_MS : KEY_MS);
            }
            while (results.searching()) run_for(5);
            double last_page = double(typing.elapsed()) / 1e3;
            run_for(WORD_PAUSE_MS);
            heartbeat.stop();
            std::printf("%-20s %9.1f %9.1f %9.1f %9.1f %12zu %6zu %9.3fs %6d\n", phrase.toUtf8().constData(),
                        heartbeat.worst_ms, heartbeat.worst_cpu_ms, heartbeat.busiest_ms, heartbeat.percentile(0.99),
                        heartbeat.over(50),
                        heartbeat.gaps_ms.size(), last_page, results.model()->rowCount());
        }
        std::printf("load average %.1f\n", load_average());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
