// Typing benchmark: opens the main window on a catalogue (search_bench's, say), types words into the
// search box letter by letter as a person does, and records from the event loop's side how long it
// went without turning: a precise timer beats every few milliseconds, and each late beat is a time
// the window could not answer a key or a click. Beside each gap, the processor time the event
// thread itself spent in it, which tells work on the event thread from waiting for a processor on
// a loaded machine, and (Linux) the time the event thread waited for a processor in it.
//   typing_bench CATALOGUE [--no-index] [WORDS...]
//     --no-index   delete the index of typed words first, so that typing happens while the window
//                  builds it again
//   default words: "dune herbert" "solaris" "fondation asimov"
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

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
#include "event_loop_gaps.hpp"

using namespace ombrelis;
using ombrelis::bench::Heartbeat;
using ombrelis::bench::load_average;
using ombrelis::bench::process_waiting_seconds;
using ombrelis::bench::processor_seconds;
using ombrelis::bench::run_for;

namespace {

// A key every 120 ms (a quick typist), a pause of 600 ms after each word.
constexpr int KEY_MS = 120;
constexpr int WORD_PAUSE_MS = 600;

void send_key(QWidget* target, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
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

        // Per phrase: the longest gap, the event thread's own processor time in it and its wait for
        // a processor in it; the most processor time between two beats; gaps over 50 ms, and
        // those of them in which the event thread itself worked 50 ms or more.
        // Then, from the last key to the page: the wall time, the whole process's processor time
        // (every thread: the searches, the index, the window) and its threads' wait for a processor.
        std::printf("%-20s %9s %8s %8s %9s %9s %6s %6s %6s %10s %9s %9s %6s\n", "typed", "worst ms", "its cpu",
                    "its wait", "most cpu", "p99 ms", "> 50", "own", "beats", "last page", "its cpu", "its wait",
                    "rows");
        Heartbeat heartbeat;
        for (const QString& phrase : phrases) {
            entry->setFocus();
            entry->clear();
            results.refresh_results();
            results.wait_for_page(600000);
            heartbeat.start();
            // From the last key to the page that answers the whole phrase.
            QElapsedTimer typing;
            double cpu_at_key = 0, wait_at_key = 0;
            for (QChar c : phrase) {
                send_key(entry, c == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key_unknown, QString(c));
                typing.start();
                cpu_at_key = processor_seconds(true);
                wait_at_key = process_waiting_seconds();
                run_for(c == QLatin1Char(' ') ? WORD_PAUSE_MS : KEY_MS);
            }
            while (results.searching()) run_for(5);
            double last_page = double(typing.elapsed()) / 1e3;
            double page_cpu = processor_seconds(true) - cpu_at_key;
            double page_wait = wait_at_key < 0 ? -1 : process_waiting_seconds() - wait_at_key;
            run_for(WORD_PAUSE_MS);
            heartbeat.stop();
            std::printf("%-20s %9.1f %8.1f %8.1f %9.1f %9.1f %6zu %6zu %6zu %9.3fs %8.3fs %8.3fs %6d\n",
                        phrase.toUtf8().constData(), heartbeat.worst_ms, heartbeat.worst_cpu_ms, heartbeat.worst_wait_ms,
                        heartbeat.busiest_ms, heartbeat.percentile(0.99), heartbeat.over(50), heartbeat.own_long,
                        heartbeat.gaps_ms.size(), last_page, page_cpu, page_wait, results.model()->rowCount());
        }
        std::printf("load average %.1f\n", load_average());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
