// Developer tool: opens the main window on a catalogue and saves a picture of the whole screen,
// for looking at the workspace under a virtual display (xvfb-run).
//   workspace_shot CATALOGUE LIBRARY LANGUAGE OFFSET OUTPUT.png [MODES] [QUERY]
// LIBRARY is books, movies, music or unclassified; MODES, separated by commas: "scan" starts a
// synchronisation of the library's first collection and takes the picture while it runs; "home"
// stays on the home screen; "grouped" turns grouping by work on; "select" selects rows; "open"
// opens the collections and their source folders in the tree; "mosaic" shows the mosaic, "details"
// the list with its details pane; "max" fills the screen and "min" takes the smallest window
// size; "keys" moves through the results with the arrow keys and tabs on; "menu" opens the
// display menu; "duplicates" opens the duplicate window; "tags", "proposal" and "about" open the
// tag dialog, the works proposal and the about window (at their smallest size with "min", over
// the whole screen with "max"). QUERY is typed in the search box.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QStringList>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/messages.hpp"
#include "core/sessions.hpp"
#include "core/store/catalogue.hpp"
#include "core/store/collections.hpp"
#include "ui/app/app.hpp"
#include "ui/app/results.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/app/startup.hpp"
#include "ui/app/sync.hpp"
#include "ui/app/view_modes.hpp"
#include "ui/app/menus.hpp"
#include "ui/chrome.hpp"
#include "ui/app/window_state.hpp"
#include "ui/help_view.hpp"
#include "ui/mosaic.hpp"
#include "ui/tag_dialog.hpp"
#include "ui/work_view.hpp"
#include "../options.hpp"

using namespace ombrelis;

int main(int argc, char** argv) {
    constexpr const char* USAGE = "CATALOGUE LIBRARY LANGUAGE OFFSET OUTPUT.png [scan|home|grouped|select[,...]] [SEARCH]";
    if (auto status = ombrelis::tools::check_options(argc, argv, USAGE)) return *status;
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s %s\n", argv[0], USAGE);
        return 2;
    }
    QApplication application(argc, argv);
    QStringList modes = QString::fromLocal8Bit(argc > 6 ? argv[6] : "").split(QLatin1Char(','));
    auto mode_is = [&modes](const char* name) { return modes.contains(QLatin1String(name)); };
    load_catalogues(default_locales_folder());
    Catalogue catalogue(argv[1]);
    save_ui_language(catalogue, argv[3]);
    save_text_offset(catalogue, std::atoi(argv[4]));
    save_groups_enabled(catalogue, mode_is("grouped"));
    save_results_view(catalogue, mode_is("mosaic") ? "mosaic" : "list", mode_is("details"));
    QWidget window;
    ui::prepare_main_window(&window);
    CatalogueSession session(catalogue.filename());
    ui::App app(&window, catalogue, &session, mode_is("home"));
    if (!mode_is("home")) app.enter_library(std::string(argv[2]));
    if (argc > 7) {
        window.findChild<QLineEdit*>(QStringLiteral("search_entry"))->setText(QString::fromLocal8Bit(argv[7]));
        app.results().refresh_results();
    }
    app.results().wait_for_page();
    if (mode_is("max"))
        window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    else if (mode_is("min"))
        window.resize(window.minimumSize());
    window.show();
    // Without a window manager nothing activates the window: the focus would not show.
    window.activateWindow();
    QString output = QString::fromLocal8Bit(argv[5]);
    QTimer::singleShot(300, &app, [&] {
        auto* tree = window.findChild<QTreeView*>(QStringLiteral("tree"));
        auto* table = window.findChild<QTreeView*>(QStringLiteral("table"));
        QWidget* mosaic = window.findChild<ui::Mosaic*>();
        if (mode_is("scan") && !app.sources().collections().empty())
            app.sync().start_scan(app.sources().collections().front().id);
        if (mode_is("open")) {
            QAbstractItemModel* model = tree->model();
            for (int r = 0; r < model->rowCount(); ++r) {
                QModelIndex top = model->index(r, 0);
                tree->expand(top);
                for (int c = 0; c < model->rowCount(top); ++c) tree->expand(model->index(c, 0, top));
            }
        }
        if (mode_is("keys")) {
            // From the first result: two steps right and one down, then Tab to the next control.
            QWidget* view = app.state().mosaic() ? mosaic : static_cast<QWidget*>(table);
            view->setFocus();
            app.view_modes().select_tile(table->model()->index(0, 0));
            for (Qt::Key key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Down}) QTest::keyClick(view, key);
            if (mode_is("tab")) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        } else if (mode_is("select") || mode_is("grouped")) {
            app.view_modes().select_tile(table->model()->index(1, 0));
            app.view_modes().select_tile(table->model()->index(3, 0), Qt::ShiftModifier);
            app.view_modes().select_tile(table->model()->index(2, 0), Qt::ControlModifier);
            app.view_modes().select_tile(table->model()->index(2, 0), Qt::ControlModifier);
            if (app.state().mosaic()) mosaic->setFocus(); else table->setFocus();
            if (mode_is("grouped"))
                for (int r = 0; r < table->model()->rowCount(); ++r) table->expand(table->model()->index(r, 0));
        }
    });
    QTimer::singleShot(600, &app, [&] {
        if (mode_is("duplicates")) app.open_duplicates();
        if (mode_is("menu")) app.menus().bar()->post(3);
        // A dialog takes its smallest or the largest size once shown.
        auto size_dialog = [&](QWidget* dialog) {
            QTimer::singleShot(100, dialog, [&, dialog] {
                if (mode_is("min")) dialog->resize(dialog->minimumSize());
                if (mode_is("max")) dialog->setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
            });
        };
        if (mode_is("tags")) {
            std::vector<TagCount> tags = {{1, "Classiques", 3}, {2, "À relire pendant les vacances d’été, au bord de la mer, "
                                                                    "avec les enfants et le chien", 1},
                                          {3, "Lu", 0}, {4, "Science-fiction", 2}};
            auto* dialog = new ui::TagDialog(&window, tags, 3, [](const TagChanges&, const std::vector<std::string>&) { return false; });
            size_dialog(dialog);
        }
        if (mode_is("proposal")) {
            std::vector<ResultRow> candidates;
            for (const char* name : {"dune.epub", "dune.pdf", "dune (poche).epub", "dune.mobi"}) {
                ResultRow row;
                row.name = name;
                row.extension = QString::fromLatin1(name).section(QLatin1Char('.'), -1).toStdString();
                row.full_path = std::string("/home/lecteur/Livres/Frank Herbert/") + name;
                candidates.push_back(row);
            }
            ui::ProposalDialog dialog(&window, "Dune — édition intégrale annotée, avec cartes et lexique", candidates);
            size_dialog(&dialog);
            dialog.run();
        }
        if (mode_is("about")) {
            ui::AboutDialog dialog(&window);
            size_dialog(&dialog);
            dialog.run();
        }
    });
    QTimer::singleShot(mode_is("scan") ? 900 : 1200, &app, [&] {
        QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        if (!shot.save(output)) std::fprintf(stderr, "cannot write %s\n", argv[5]);
        // A scan still running is abandoned with the process.
        std::fflush(nullptr);
        std::_Exit(0);
    });
    return QApplication::exec();
}
