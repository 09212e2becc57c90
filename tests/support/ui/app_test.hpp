#pragma once
// The main window over a test's catalogue (`World`: CatalogueTest, or DriveTest for one on a
// scripted drive), opened as the program opens it. Every test starts with no dialog answer
// queued and the art of the source tree, and ends with the window closed, the workers' covers
// done, the language back to French and the queued answers dropped.
#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSize>
#include <QSplitter>
#include <QTest>
#include <QThreadPool>
#include <QTreeView>
#include <QWidget>

#include <memory>
#include <string>

#include "support/catalogue_world.hpp"
#include "ui/app/app.hpp"
#include "ui/app/backup_commands.hpp"
#include "ui/app/extension_filter.hpp"
#include "ui/app/menus.hpp"
#include "ui/app/results.hpp"
#include "ui/app/row_menus.hpp"
#include "ui/app/status_area.hpp"
#include "ui/app/sync.hpp"
#include "ui/app/view_modes.hpp"
#include "ui/app/window_state.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/app/source_tree_model.hpp"
#include "ui/app/startup.hpp"
#include "ui/dialogs.hpp"
#include "ui/home.hpp"
#include "ui/localized.hpp"
#include "ui/detail_pane.hpp"
#include "ui/mosaic.hpp"
#include "ui/work_view.hpp"
#include "ui/night.hpp"

namespace ombrelis::testing {

template <typename World>
class AppTest : public World {
protected:
    void SetUp() override {
        World::SetUp();
        ui::testing::clear_dialogs();
        ui::Art::set_folder(QStringLiteral(OMBRELIS_SOURCE_DIR "/art"));
    }
    void TearDown() override {
        // Covers still loading finish before the window and the volumes go away.
        QThreadPool::globalInstance()->waitForDone();
        while (QWidget* popup = QApplication::activePopupWidget()) popup->hide();
        app.reset();
        window.reset();
        ui::locale().change("fr");
        ui::testing::set_file_dialog_answerer({});
        ui::testing::clear_dialogs();
        ui::Art::set_folder({});
    }

    // Opens the main window on the catalogue, reaching files through the world's platform, and
    // waits until it is on screen: of that size (else the program's own), on the home screen or
    // the workspace.
    ui::App& start(QSize size = {}, bool home = false) {
        window = std::make_unique<QWidget>();
        ui::prepare_main_window(window.get());
        if (size.isValid()) window->resize(size);
        app = std::make_unique<ui::App>(window.get(), *this->catalogue, nullptr, home, &this->platform());
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        return *app;
    }
    // Lets the window take in the page of the last search asked for, since searches answer from a
    // worker thread: returns once none is scheduled or running.
    void settle() { EXPECT_TRUE(app->results().wait_for_page()) << "the page never came"; }
    // Makes the source tree's node with that id the current one.
    void select_node(const std::string& id) {
        QModelIndex index = app->sources().model().find(id);
        ASSERT_TRUE(index.isValid()) << id;
        app->sources().set_current(index);
        settle();
    }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<ui::App> app;
};

}  // namespace ombrelis::testing

// The main window's widgets for the tests, found as an accessibility tool finds them: by their
// names, under the window.
namespace ombrelis::ui {

template <typename T = QWidget>
T* named(const QObject& root, const char* name) {
    return root.findChild<T*>(QString::fromLatin1(name));
}
inline QTreeView* table_view(const App& a) { return named<QTreeView>(a, "table"); }
inline QTreeView* tree_view(const App& a) { return named<QTreeView>(a, "tree"); }
inline QLineEdit* search_entry(const App& a) { return named<QLineEdit>(a, "search_entry"); }
inline QLineEdit* full_path(const App& a) { return named<QLineEdit>(a, "full_path"); }
inline QLabel* format_indicator(const App& a) { return named<QLabel>(a, "format_indicator"); }
inline QLabel* scope_label(const App& a) { return named<QLabel>(a, "scope_label"); }
inline QLabel* page_label(const App& a) { return named<QLabel>(a, "page_label"); }
inline QLabel* status_label(const App& a) { return named<QLabel>(a, "status_label"); }
inline QLabel* context_label(const App& a) { return named<QLabel>(a, "context_label"); }
inline QPushButton* previous_button(const App& a) { return named<QPushButton>(a, "previous"); }
inline QPushButton* next_button(const App& a) { return named<QPushButton>(a, "next"); }
inline QPushButton* error_button(const App& a) { return named<QPushButton>(a, "error_button"); }
inline QSplitter* result_panes(const App& a) { return named<QSplitter>(a, "result_panes"); }
inline QWidget* list_details(const App& a) { return named(a, "list_details"); }
inline QWidget* status_area(const App& a) { return named(a, "status_area"); }
inline QWidget* menubar(const App& a) { return named(a, "menubar"); }
inline QWidget* workspace(const App& a) { return named(a, "workspace"); }
inline Art* banner(const App& a) { return named<Art>(a, "banner"); }
inline Mosaic* mosaic(const App& a) { return a.findChild<Mosaic*>(); }
inline FormatFiles* mosaic_files(const App& a) { return named<FormatFiles>(a, "mosaic_files"); }
inline DetailPane* detail_pane(const App& a) { return a.findChild<DetailPane*>(); }
inline Home* home_screen(const App& a) { return a.findChild<Home*>(); }

}  // namespace ombrelis::ui
