// Long writes benchmark: opens the main window on a catalogue holding one source folder of many
// entries and one large collection of several, then removes the source folder and deletes the
// collection through the window's own commands, as a user would, and records the event loop's
// longest gaps while each write runs (from the confirmation to the window free again).
//   write_bench FOLDER [SOURCE_ENTRIES] [COLLECTION_ENTRIES]
//     defaults 360000 and 420000; FOLDER receives a fresh catalogue.sqlite3 on every run
#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "core/messages.hpp"
#include "core/sessions.hpp"
#include "core/store/catalogue.hpp"
#include "core/store/collections.hpp"
#include "core/store/roots.hpp"
#include "core/store/word_index.hpp"
#include "ui/app/app.hpp"
#include "ui/app/collection_commands.hpp"
#include "ui/app/results.hpp"
#include "ui/app/startup.hpp"
#include "ui/app/window_state.hpp"
#include "ui/dialogs.hpp"
#include "event_loop_gaps.hpp"

using namespace ombrelis;
namespace fs = std::filesystem;
using bench::Heartbeat;
using bench::run_for;

namespace {

const std::string VOLUME = "\\\\?\\volume{5eb1c0de-0000-4000-8000-0000000000a1}\\";

// `entries` entries (one folder in a hundred, the rest files) under a new source folder of the
// collection, written straight through the schema: a scan of that many real files would take
// longer than the writes measured.
std::int64_t add_source(const Catalogue& catalogue, std::int64_t collection, const std::string& relative,
                        std::int64_t entries) {
    std::int64_t root_id = 0;
    catalogue.connect([&](db::Connection& c) {
        c.begin();
        root_id = next_id(c, "roots");
        c.execute("INSERT INTO roots (id, collection_id, path, volume, relative, state, revision) "
                  "VALUES (?, ?, ?, ?, ?, 'available', -1)",
                  {root_id, collection, "/media/bench/" + relative, VOLUME, relative});
        auto insert = c.prepare(
            "INSERT INTO entries (root_id, relative, parent, name, volume_path, kind, extension, size, modified, "
            "first_seen, title, author, state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'available')");
        std::string folder;
        for (std::int64_t i = 0; i < entries; ++i) {
            std::int64_t time = 1'700'000'000'000'000'000 + i * 1'000'000'000;
            if (i % 100 == 0) {
                folder = "Dossier " + std::to_string(i / 100);
                insert.bind({root_id, folder, "", folder, relative + "\\" + folder, "dir", "", 0, time, time, "", ""});
            } else {
                std::string name = "Mémoires d'un lecteur, tome " + std::to_string(i) + ".epub";
                std::string path = folder + "\\" + name;
                insert.bind({root_id, path, folder, name, relative + "\\" + path, "file", "epub", 1000 + i, time, time,
                             "Mémoires d'un lecteur " + std::to_string(i), "Élise Durand"});
            }
            insert.run();
        }
    });
    return root_id;
}

void print(const std::string& label, double seconds, const Heartbeat& heartbeat) {
    std::printf("%-40s %8.2fs %9.1f %9.1f %9.1f %9.1f %9.1f %12zu %6zu\n", label.c_str(), seconds, heartbeat.worst_ms,
                heartbeat.worst_cpu_ms, heartbeat.worst_wait_ms, heartbeat.busiest_ms, heartbeat.percentile(0.99), heartbeat.over(50),
                heartbeat.gaps_ms.size());
}

// Runs one command of the window (its confirmation answered yes) and records the gaps while
// the write runs, then while the window takes the change in (tree and results rebuilt).
void measure(const std::string& label, ui::App& app, const std::function<void()>& command) {
    ui::testing::queue_yes_no_answer(true);
    // The loop settles first, so the gaps are the write's own.
    run_for(300);
    Heartbeat during;
    during.start();
    QElapsedTimer clock;
    clock.start();
    command();
    while (app.state().writing()) run_for(5);
    during.stop();
    double written = double(clock.elapsed()) / 1e3;
    Heartbeat after;
    after.start();
    clock.start();
    app.results().wait_for_page(600000);
    run_for(500);
    after.stop();
    print(label + ", writing", written, during);
    print(label + ", after", double(clock.elapsed()) / 1e3, after);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s FOLDER [SOURCE_ENTRIES] [COLLECTION_ENTRIES]\n", argv[0]);
        return 2;
    }
    std::int64_t source_entries = argc > 2 ? std::stoll(argv[2]) : 360'000;
    std::int64_t collection_entries = argc > 3 ? std::stoll(argv[3]) : 420'000;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    try {
        load_catalogues(default_locales_folder());
        fs::path folder = argv[1];
        fs::create_directories(folder);
        fs::path file = folder / "catalogue.sqlite3";
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
        remove_word_index_files(file);
        Catalogue catalogue(file);
        auto building = std::chrono::steady_clock::now();
        std::int64_t kept = create_collection(catalogue, "Bibliothèque", "books");
        std::int64_t source = add_source(catalogue, kept, "Livres", source_entries);
        add_source(catalogue, kept, "Revues", 2000);
        std::int64_t doomed = create_collection(catalogue, "Archives", "books");
        for (int part = 0; part < 3; ++part)
            add_source(catalogue, doomed, "Archives\\" + std::to_string(part), collection_entries / 3);
        // The index of typed words is brought up to date first, so that its building is not
        // measured with the writes.
        refresh_word_index(catalogue);
        std::printf("catalogue of %lld + %lld entries built in %.1f s; load average %.1f\n",
                    static_cast<long long>(source_entries), static_cast<long long>(collection_entries),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - building).count(),
                    bench::load_average());

        QWidget window;
        ui::prepare_main_window(&window);
        CatalogueSession session(catalogue.filename());
        ui::App app(&window, catalogue, &session);
        app.enter_library(std::string("books"));
        window.show();
        app.results().wait_for_page(600000);

        std::printf("%-40s %9s %9s %9s %9s %9s %9s %12s %6s\n", "write", "seconds", "worst ms", "its cpu", "its wait",
                    "most cpu",
                    "p99 ms", "gaps > 50 ms", "beats");
        RootRow root;
        for (const RootRow& row : roots(catalogue, kept))
            if (row.id == source) root = row;
        measure("remove a source of " + std::to_string(source_entries), app,
                [&] { app.collection_commands().remove_root(root); });
        CollectionRow collection;
        for (const CollectionRow& row : collections(catalogue))
            if (row.id == doomed) collection = row;
        measure("delete a collection of " + std::to_string(collection_entries), app,
                [&] { app.collection_commands().delete_collection(collection); });
        std::printf("load average %.1f\n", bench::load_average());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
