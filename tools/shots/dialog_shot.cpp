// Developer tool: opens every secondary window and dialog of the main window one after the
// other under a window manager (openbox on Xvfb, say), at its natural size, its smallest and
// maximised where it can be resized, clicks the main window each time, and saves a picture of
// each window with its frame. It logs, for each picture, the transient-for hint and the stacking
// order after the click (xprop), the actions the window manager allows, and the labels and
// buttons whose text does not fit their size.
//   dialog_shot FOLDER LANGUAGE OFFSET [WINDOW...]
// FOLDER holds catalogue.sqlite3 (a library of books, copies and editions written there by
// the script beside the catalogue's files the first time: FOLDER/files) and receives shots/.
// Without WINDOW, every window; names are listed by --list.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "core/backups/backups.hpp"
#include "core/failures.hpp"
#include "core/messages.hpp"
#include "core/sessions.hpp"
#include "core/store/catalogue.hpp"
#include "core/store/classification.hpp"
#include "core/store/collections.hpp"
#include "core/store/roots.hpp"
#include "core/store/scan.hpp"
#include "core/store/search.hpp"
#include "core/store/works.hpp"
#include "ui/app/app.hpp"
#include "ui/app/backup_commands.hpp"
#include "ui/app/backup_commands_damaged.hpp"
#include "ui/app/collection_commands.hpp"
#include "ui/app/duplicate_window.hpp"
#include "ui/app/extension_filter.hpp"
#include "ui/app/results.hpp"
#include "ui/app/row_menus.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/app/startup.hpp"
#include "ui/app/sync.hpp"
#include "ui/app/window_state.hpp"
#include "ui/dialogs.hpp"
#include "ui/tag_dialog.hpp"
#include "ui/work_view.hpp"
#include "../options.hpp"

using namespace ombrelis;
namespace fs = std::filesystem;

namespace {

// main tells the two collections apart only by comparing each collection's name with LIBRARY, so
// any collection with another name is taken as the system one.
const char* const LIBRARY = "Bibliothèque de l'été — lectures et relectures";
const char* const SYSTEM = "Documentation du système";

// The catalogue of FOLDER/files: one collection of its folders (one folder gone since), one of a
// large system folder so that a synchronisation lasts, and the editions of Dune as one work.
void build(const fs::path& folder) {
    // build runs only when catalogue.sqlite3 is absent, so this opening creates the file.
    Catalogue catalogue(folder / "catalogue.sqlite3");
    std::int64_t books = create_collection(catalogue, LIBRARY, "books");
    // Each directory directly under FOLDER/files becomes a root of the books collection and plain
    // files there are skipped; directory_iterator throws if FOLDER/files does not exist.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder / "files"))
        if (entry.is_directory()) add_root(catalogue, books, entry.path());
    // The folder exists only while add_root records it and is removed before the synchronisation,
    // which leaves the collection with a root whose folder is gone.
    fs::path gone = folder / "files" / "Dossier débranché depuis";
    fs::create_directories(gone);
    add_root(catalogue, books, gone);
    fs::remove(gone);
    // No progress callback is given; only the counts of added files and errors are printed.
    Summary summary = synchronize(catalogue, books, std::nullopt, nullptr);
    std::printf("%zu files, %zu errors\n", summary.added.size(), summary.errors.size());
    // The system collection only gets its root here and is not synchronised; the "scan" shot in
    // main synchronises it, so the progress window has a long task to show.
    std::int64_t system = create_collection(catalogue, SYSTEM, "unclassified");
    add_root(catalogue, system, "/usr/share");
    SearchArgs args;
    args.collection = books;
    args.query = "dune";
    args.limit = -1;
    std::vector<FileLocation> work;
    for (const ResultRow& row : search(catalogue, args)) work.push_back(row.location());
    // With two or more matches, every location but the last is combined into the work "Dune",
    // while preview_work sees them all. With three matches a, b and c, the work holds a and b and
    // c stays outside it. main later takes that loose file as `single`.
    if (work.size() > 1) combine_work(catalogue, "Dune", std::vector<FileLocation>(work.begin(), work.end() - 1), {},
                                      std::nullopt, preview_work(catalogue, work, {}));
    for (const char* tag : {"À relire pendant les vacances d'été, au bord de la mer, avec les enfants", "Classiques",
                            "Prêtés à Anaïs"})
        change_tag(catalogue, "books", tag);
}

// The program gets up to 5000 ms. If it is missing or still running after that, output holds
// whatever it printed so far (often nothing), and no error is reported.
void run(const QString& program, const QStringList& arguments, QString* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(5000);
    if (output) *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// Lets the event loop run for `ms`.
void settle(int ms) {
    // Unlike a sleep, this keeps handling timers, paints and window manager events, at most 20 ms
    // per pass, until the time is up.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Texts that do not fit: a label or button narrower than its text, a wrapped label shorter
// than its lines.
QStringList cut_texts(QWidget* window) {
    QStringList found;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        // Hidden labels, empty ones and labels showing a picture are not checked.
        if (!label->isVisible() || label->text().isEmpty() || !label->pixmap().isNull()) continue;
        // Wrapped labels are judged by the height their text needs at the present width, others by
        // their size hint's width. The one pixel of slack means a label 100 wide is cut only if it
        // wants 102 or more.
        bool cut = label->wordWrap() ? label->heightForWidth(label->width()) > label->height() + 1
                                     : label->sizeHint().width() > label->width() + 1;
        if (cut)
            found << QStringLiteral("label %1x%2 wants %3x%4: %5")
                         .arg(label->width()).arg(label->height())
                         .arg(label->sizeHint().width()).arg(label->heightForWidth(label->width()))
                         .arg(label->text().left(60));
    }
    // QAbstractButton also covers check boxes, radio buttons and tool buttons. Only their width is
    // checked.
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->text().isEmpty()) continue;
        if (button->sizeHint().width() > button->width() + 1)
            found << QStringLiteral("button %1 wants %2: %3").arg(button->width()).arg(button->sizeHint().width())
                         .arg(button->text().left(60));
    }
    return found;
}

// Shared by every shot: main is where the clicks land and whose screen is grabbed, out is the
// pictures' folder, and log receives one line per picture or failure.
struct Shooter {
    QWidget* main;
    QString out;
    QString tag;  // language and offset
    // The log is flushed after each picture, so the lines already written survive if the process
    // dies later.
    FILE* log;

    // The window opened since `before`: the modal one, else the newest shown top-level.
    static QWidget* opened(const std::set<QWidget*>& before) {
        // A modal widget that was already visible before the opening does not count as the new
        // window.
        if (QWidget* modal = QApplication::activeModalWidget()) if (!before.count(modal)) return modal;
        // When several new windows qualify, the last one in topLevelWidgets' order is taken.
        // Popups and tooltips are never taken.
        QWidget* found = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->isWindow() && !before.count(w) && !(w->windowType() == Qt::Popup) &&
                !(w->windowType() == Qt::ToolTip))
                found = w;
        return found;
    }

    // False when the window went away before its picture (a task that ended).
    bool picture(QWidget* shown, const QString& name, const QString& size) {
        // The QPointer becomes null if the widget is deleted during a settle, for instance a task
        // window that closes itself when its task ends; gone() reports that and stops the picture.
        QPointer<QWidget> window(shown);
        auto gone = [&] {
            if (window) return false;
            std::fprintf(log, "%s %s %s: closed before its picture\n", qPrintable(name), qPrintable(tag), qPrintable(size));
            return true;
        };
        settle(150);
        if (gone()) return false;
        // A click on the main window, where nothing answers it (the status line), then the
        // stacking order as the window manager keeps it.
        QRect frame = main->frameGeometry();
        // A point 30 px from the left edge and 8 px above the bottom of the main window's frame:
        // with a frame from y 0 to 599, the click lands at y 591.
        QPoint click(frame.left() + 30, frame.bottom() - 8);
        // No click when the shot window covers that point, since the click would land on that
        // window instead of the main one.
        if (!window->frameGeometry().contains(click)) {
            run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(click.x()),
                                            QString::number(click.y()), QStringLiteral("click"), QStringLiteral("1")});
            settle(300);
        }
        if (gone()) return false;
        QString transient, stacking, actions;
        QString id = QString::number(window->winId());
        // Each run may block for up to 5 s, so a picture can take four such waits.
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("WM_TRANSIENT_FOR")}, &transient);
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_ALLOWED_ACTIONS")}, &actions);
        run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")}, &stacking);
        QString type;
        run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_WINDOW_TYPE")}, &type);
        // xprop prints "NAME(ATOM) = VALUE". Keeping the text after '=' and removing the prefix
        // turns _NET_WM_WINDOW_TYPE_DIALOG into DIALOG.
        type = type.section(QLatin1Char('='), 1).replace(QStringLiteral("_NET_WM_WINDOW_TYPE_"), QString()).trimmed();
        auto position = [&stacking](WId w) {
            // The stacking list gives window ids in hexadecimal with "0x", from bottom to top, so
            // a larger index is higher up. An id missing from the list gives -1, which places it
            // lowest.
            return stacking.indexOf(QStringLiteral("0x") + QString::number(w, 16));
        };
        bool above = position(window->winId()) > position(main->winId());
        // For "max" the whole screen is grabbed. Otherwise the frame grows by 12 px on each side
        // and is clipped to the screen: a frame at 100,100 of 400x300 becomes 88,88 of 424x324.
        QRect area = size == QLatin1String("max") ? main->screen()->geometry()
                                                   : window->frameGeometry().adjusted(-12, -12, 12, 12);
        area &= main->screen()->geometry();
        QString file = QStringLiteral("%1/%2_%3_%4.png").arg(out, name, tag, size);
        // Grabbing window 0 takes the screen's own pixels, which include the frame the window
        // manager draws and any window on top.
        main->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(file);
        actions.replace(QStringLiteral("_NET_WM_ALLOWED_ACTIONS(ATOM) = "), QString()).replace(QStringLiteral("_NET_WM_ACTION_"), QString());
        // Pictures are named NAME_TAG_SIZE.png, for instance scan_fr_2_natural.png. transient is
        // "yes" when xprop's output holds "window id", which xprop prints when the hint is set.
        std::fprintf(log, "%s %s %s %dx%d (min %dx%d) transient:%s above-main:%s type:%s actions:%s\n", qPrintable(name),
                     qPrintable(tag), qPrintable(size), window->width(), window->height(), window->minimumWidth(),
                     window->minimumHeight(), transient.contains(QLatin1String("window id")) ? "yes" : "NO",
                     above ? "yes" : "NO", qPrintable(type), qPrintable(actions));
        for (const QString& cut : cut_texts(window)) std::fprintf(log, "    CUT %s\n", qPrintable(cut));
        std::fflush(log);
        return true;
    }

    // Pictures of the window at each size, then closes it.
    void sizes(QWidget* window, const QString& name, const std::function<void(QWidget*)>& close) {
        // A window gone before its first picture gets no other picture and no close call.
        if (!picture(window, name, QStringLiteral("natural"))) return;
        // A window whose minimum and maximum sizes are equal cannot be resized and gets only the
        // natural picture.
        if (window->minimumSize() != window->maximumSize()) {
            QRect natural = window->geometry();
            window->resize(window->minimumSize());
            picture(window, name, QStringLiteral("min"));
            window->showMaximized();
            picture(window, name, QStringLiteral("max"));
            window->showNormal();
            // The natural geometry is restored before the window is closed.
            window->setGeometry(natural);
            settle(100);
        }
        close(window);
    }

    // Opens with `open` (which may block in a modal loop) and shoots what it opened.
    void shoot(const QString& name, const std::function<void()>& open,
               std::function<void(QWidget*)> close = nullptr) {
        // The default close depends on the window's type; any other window is asked to close.
        if (!close) close = [](QWidget* w) {
            if (auto* dialog = qobject_cast<ui::Dialog*>(w)) dialog->cancel();
            else if (auto* file = qobject_cast<QFileDialog*>(w)) file->reject();
            else if (auto* night = qobject_cast<ui::NightWindow*>(w)) night->destroy();
            else w->close();
        };
        // The windows already visible are noted, so that opened() considers only those that `open`
        // adds.
        std::set<QWidget*> before;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) before.insert(w);
        bool done = false;
        // The timer is armed before open() because open may run a modal loop that returns only
        // when its window closes. The timer fires inside that loop, shoots the window and closes
        // it, which lets open return.
        QTimer::singleShot(500, main, [&, name, close] {
            QWidget* window = opened(before);
            if (!window) {
                std::fprintf(log, "%s %s: NOTHING OPENED\n", qPrintable(name), qPrintable(tag));
            } else {
                sizes(window, name, close);
            }
            done = true;
        });
        open();
        while (!done) settle(50);
        settle(200);
    }
};

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* USAGE = "FOLDER LANGUAGE OFFSET [WINDOW...]";
    // The only option accepted is help. An OFFSET such as "-2" still passes, since an argument of
    // "-" followed by a digit is not taken as an option.
    if (auto status = ombrelis::tools::check_options(argc, argv, USAGE)) return *status;
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s %s\n", argv[0], USAGE);
        return 2;
    }
    QApplication application(argc, argv);
    load_catalogues(default_locales_folder());
    fs::path folder = argv[1];
    // Later runs reuse the catalogue, with whatever earlier runs left in it.
    if (!fs::exists(folder / "catalogue.sqlite3")) build(folder);
    Catalogue catalogue(folder / "catalogue.sqlite3");
    // The language and the offset are saved in the catalogue before App is built on it. atoi gives
    // 0 for an OFFSET that is not a number.
    save_ui_language(catalogue, argv[2]);
    save_text_offset(catalogue, std::atoi(argv[3]));
    QStringList wanted;
    for (int i = 4; i < argc; ++i) wanted << QString::fromLocal8Bit(argv[i]);

    QWidget window;
    ui::prepare_main_window(&window);
    CatalogueSession session(catalogue.filename());
    ui::App app(&window, catalogue, &session);
    // The results' first page is awaited before the main window is shown.
    app.enter_library(std::string("books"));
    app.results().wait_for_page();
    window.show();
    settle(800);
    QString out = QString::fromStdString((folder / "shots").string());
    QDir().mkpath(out);
    QString tag = QStringLiteral("%1_%2").arg(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    // With LANGUAGE fr and OFFSET 2, tag is "fr_2" and the log is shots/log_fr_2.txt.
    FILE* log = std::fopen((folder / "shots" / ("log_" + tag.toStdString() + ".txt")).string().c_str(), "w");
    Shooter shooter{&window, out, tag, log};

    std::int64_t books = 0, system = 0;
    // Each collection not named LIBRARY overwrites system, so with several such collections the
    // last one wins. Either id stays 0 when no collection matches.
    for (const CollectionRow& row : collections(catalogue)) (row.name == LIBRARY ? books : system) = row.id;
    CollectionRow book_row;
    // book_row keeps its default value when no collection has the id books.
    for (const CollectionRow& row : collections(catalogue)) if (row.id == books) book_row = row;
    std::vector<RootRow> book_roots = roots(catalogue, books);
    ui::WindowState& state = app.state();
    auto want = [&](const char* name) { return wanted.isEmpty() || wanted.contains(QLatin1String(name)); };
    auto finish_scan = [&] { while (state.scanning()) settle(100); };

    if (want("scan")) {
        // The progress window of the system scan is shot while the scan runs; finish_scan then
        // waits for it to end, so the next shot does not overlap it.
        shooter.shoot(QStringLiteral("scan"), [&] { app.sync().start_scan(system); });
        finish_scan();
    }
    if (want("sync_errors")) {
        // The books scan runs to completion before the errors window is opened.
        app.sync().start_scan(books);
        finish_scan();
        shooter.shoot(QStringLiteral("sync_errors"), [&] { app.sync().show_errors(); });
    }
    auto task = [&](const char* name, const char* caption) {
        if (!want(name)) return;
        shooter.shoot(QString::fromLatin1(name), [&] {
            // The task sleeps 4 s and its result is ignored. The close step only waits while
            // archive_running holds, so the next shot starts with no task running.
            app.backups().run_catalogue_task(msg(caption), [] {
                std::this_thread::sleep_for(std::chrono::seconds(4));
                return ui::TaskResult(fs::path("/tmp"));
            }, [](ui::TaskResult) {});
        }, [&](QWidget*) { while (state.archive_running()) settle(100); });
    };
    task("backup_progress", "sauvegarde_du_catalogue");
    task("restore_progress", "restauration_du_catalogue");
    for (const char* caption : {"suppression_de_la_collection", "retrait_du_dossier_source"})
        if (want(caption))
            shooter.shoot(QString::fromLatin1(caption), [&] {
                // The window is parented to the main window and shown without taking the focus
                // from it.
                auto* progress = new ui::CatalogueTaskWindow(&window, msg(caption));
                progress->setAttribute(Qt::WA_ShowWithoutActivating);
                progress->show();
            });
    if (want("backup_save")) shooter.shoot(QStringLiteral("backup_save"), [&] { app.backups().save_catalogue(); });
    if (want("backup_open")) shooter.shoot(QStringLiteral("backup_open"), [&] { app.backups().restore_catalogue(); });
    if (want("restore_question")) {
        // Any earlier backup file of that name is removed before save_backup writes it again.
        fs::path backup = folder / "carvenne-2026-12-16_08-30-00.sqlite3";
        fs::remove(backup);
        save_backup(catalogue, backup);
        PreparedBackup prepared = prepare_restore(catalogue, backup);
        shooter.shoot(QStringLiteral("restore_question"), [&] { app.backups().confirm_restore(prepared); });
    }
    if (want("replace_question"))
        shooter.shoot(QStringLiteral("replace_question"), [&] {
            ui::askyesno(&window, msg("sauvegarder_le_catalogue_2"),
                         msg("replace_backup_prompt", {{"name", "carvenne-2026-12-16_08-30-00.sqlite3"}}),
                         ui::Notice::Answer::no);
        });
    // The shot is taken only if opening the file throws. Its failure is then passed to the dialog.
    if (want("damaged")) {
        fs::path damaged = folder / "abîmé.sqlite3";
        {
            // The file holds plain text, not a database, and is left in FOLDER after the run.
            std::FILE* f = std::fopen(damaged.string().c_str(), "wb");
            std::fputs("Ceci n'est pas une base de données SQLite, mais un fichier abîmé.", f);
            std::fclose(f);
        }
        try {
            Catalogue broken(damaged);
        } catch (const std::exception& failure) {
            shooter.shoot(QStringLiteral("damaged"), [&] {
                ui::DamagedCatalogueDialog dialog(&window, damaged, failure);
                dialog.run();
            });
        }
    }
    if (want("duplicates")) {
        // The 3 s wait lets the duplicates window fill before the picture.
        shooter.shoot(QStringLiteral("duplicates"), [&] { app.open_duplicates(); settle(3000); },
                      [&](QWidget* w) {
                          auto* dup = qobject_cast<ui::DuplicateWindow*>(w);
                          // The issues window is shot while the duplicates window is still open,
                          // in a second shoot nested in the first one's close step.
                          if (dup && want("issues")) {
                              shooter.shoot(QStringLiteral("issues"), [&] { dup->show_issues(); });
                          }
                          if (dup) dup->request_close();
                      });
    }
    if (want("tags")) {
        std::vector<TagCount> counts;
        // Every tag of the books library is given a count of one.
        for (const TagRow& tag_row : tags(catalogue, "books")) counts.push_back({tag_row.id, tag_row.name, 1});
        shooter.shoot(QStringLiteral("tags"), [&] {
            new ui::TagDialog(&window, counts, 3, [](const TagChanges&, const std::vector<std::string>&) { return false; });
        });
    }
    SearchArgs dune;
    dune.collection = books;
    dune.query = "dune";
    dune.limit = -1;
    std::vector<ResultRow> editions = search(catalogue, dune);
    // A file of the editions outside the work, as the row the commands start from.
    const ResultRow* single = nullptr;
    // The last row that is not a work is kept. The pointer refers into editions, which lives until
    // the end of main.
    for (const ResultRow& row : editions)
        if (!row.is_work()) single = &row;
    // Editions of one title and author outside any work, as the proposal finds them.
    dune.query = "soledad";
    std::vector<ResultRow> loose;
    for (const ResultRow& row : search(catalogue, dune))
        if (row.name.find('(') != std::string::npos) loose.push_back(row);
    if (!loose.empty() && want("proposal"))
        shooter.shoot(QStringLiteral("proposal"), [&] {
            ui::ProposalDialog dialog(&window, loose.front().title, loose);
            dialog.run();
        });
    if (single && want("no_proposal"))
        shooter.shoot(QStringLiteral("no_proposal"), [&] { app.row_menus().propose_work(*single); });
    if (single && want("merge_question"))
        shooter.shoot(QStringLiteral("merge_question"),
                      [&] { app.row_menus().combine_work(*single, editions, std::nullopt); });
    if (single && want("work_picker"))
        shooter.shoot(QStringLiteral("work_picker"), [&] { app.row_menus().pick_work(*single); });
    if (want("extensions")) shooter.shoot(QStringLiteral("extensions"), [&] { app.extension_filter().edit_extensions(); });
    ui::CollectionCommands& commands = app.collection_commands();
    if (want("new_collection")) shooter.shoot(QStringLiteral("new_collection"), [&] { commands.new_collection(); });
    if (want("rename_collection"))
        shooter.shoot(QStringLiteral("rename_collection"), [&] { commands.rename_collection(book_row); });
    if (want("name_taken")) {
        // The queued answer is the name of an existing collection, so new_collection receives a
        // name already taken.
        ui::testing::queue_string_answer(QString::fromUtf8(LIBRARY));
        shooter.shoot(QStringLiteral("name_taken"), [&] { commands.new_collection(); });
    }
    if (want("add_folder")) shooter.shoot(QStringLiteral("add_folder"), [&] { commands.add_root(books); });
    if (want("delete_collection"))
        shooter.shoot(QStringLiteral("delete_collection"), [&] { commands.delete_collection(book_row); });
    if (want("remove_source") && !book_roots.empty())
        shooter.shoot(QStringLiteral("remove_source"), [&] { commands.remove_root(book_roots.front()); });
    if (want("relocate") && !book_roots.empty())
        shooter.shoot(QStringLiteral("relocate"), [&] { commands.relocate(book_roots.front()); });
    // _Exit runs no exit handlers and does not flush stdio, so the log is closed and every stream
    // is flushed first.
    std::fclose(log);
    std::fflush(nullptr);
    // A scan still running is abandoned with the process.
    std::_Exit(0);
}
