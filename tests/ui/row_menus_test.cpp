// The row menus of the results: which entries each place and selection offers, and the commands
// run end to end on a real catalogue over scripted volumes.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/store/classification.hpp"
#include "core/store/collections.hpp"
#include "core/store/works.hpp"
#include "support/catalogue_world.hpp"
#include "support/pdf_builder.hpp"
#include "support/ui/accessibility_spy.hpp"
#include "support/ui/app_test.hpp"
#include "ui/app/app.hpp"
#include "ui/app/results.hpp"
#include "ui/app/row_menus.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/app/source_tree_model.hpp"
#include "ui/app/startup.hpp"
#include "ui/app/view_modes.hpp"
#include "ui/chrome.hpp"
#include "ui/detail_pane.hpp"
#include "ui/mosaic.hpp"
#include "ui/dialogs.hpp"
#include "ui/home.hpp"
#include "ui/localized.hpp"
#include "ui/night.hpp"
#include "ui/night_menu.hpp"
#include "ui/tag_dialog.hpp"
#include "ui/work_view.hpp"

namespace ombrelis::ui {
namespace {

namespace t = ombrelis::testing;
namespace fs = std::filesystem;

// The tests read every message in French, so expected texts are rendered with "fr".
QString fr(const Message& m) { return QString::fromStdString(m.localized("fr")); }

// An entry as the cases spell it: its key, " (n)" when it names a number of files, the count
// of "group_selection", "-" for a separator, and "!" after a disabled entry.
std::string describe(const NightMenu& menu, int i) {
    // A separator has no label, so it is described as "-" before the label is read.
    if (menu.kind(i) == EntryKind::separator) return "-";
    const Message* m = menu.label(i).message();
    std::string out;
    // A label with no message is described by its reference string.
    if (!m) {
        out = menu.label(i).reference();
    } else if (m->joined()) {
        const Message* first = m->parts().at(0).message();
        const Message* files = m->parts().at(2).message();
        out = (first ? first->key() : "?") + " (" + (files ? files->field("count")->text("fr") : "?") + ")";
    } else {
        // A plain message is its key, followed by " n" when it carries a count, as in
        // "group_selection 3".
        out = m->key();
        if (const Value* count = m->field("count")) out += " " + count->text("fr");
    }
    // The "!" makes a disabled entry differ from the enabled one, so a case or choose() cannot
    // match it by its plain name.
    if (!menu.enabled(i)) out += "!";
    return out;
}

std::vector<std::string> describe(const NightMenu* menu) {
    std::vector<std::string> out;
    // No menu posted describes as an empty list, which is how a case expects "nothing offered".
    if (!menu) return out;
    for (int i = 0; i < menu->size(); ++i) out.push_back(describe(*menu, i));
    return out;
}

// Results tests over a real catalogue whose folders live on the scripted volumes of DriveTest
// (disk, drive, fake).
class RowMenusTest : public t::AppTest<t::DriveTest> {
protected:
    // Ids of the two collections, set in SetUp.
    std::int64_t books = 0;
    std::int64_t films = 0;

    void SetUp() override {
        AppTest::SetUp();
        // Two editions of Dune share a title and author so they can be proposed as one work; "sans
        // titre.epub" is not a valid archive, so it has no title; notes.txt is not a book.
        t::write_book(disk / "Livres/dune.epub", "Dune", "Frank Herbert");
        t::write_pdf(disk / "Livres/dune.pdf", t::PdfSpec{.title = "Dune", .author = "Frank Herbert"});
        t::write_book(disk / "Livres/fondation.epub", "Fondation", "Isaac Asimov");
        t::write_file(disk / "Livres/notes.txt", "notes");
        t::write_file(disk / "Livres/sans titre.epub", "not a zip");
        t::write_file(disk / "Films/film.mkv", "film");
        t::write_file(disk / "Films/bande.mkv", "bande");
        // Livres becomes the "Maison" collection of the books library and Films the "Cinéma"
        // collection of the movies library.
        books = t::catalogue_folder(*catalogue, "Maison", "books", drive / "Livres", fake).collection;
        films = t::catalogue_folder(*catalogue, "Cinéma", "movies", drive / "Films", fake).collection;
    }
    void TearDown() override {
        // A menu still open at the end of a test is deleted before the app goes.
        if (app && app->row_menus().menu()) delete app->row_menus().menu();
        AppTest::TearDown();
    }
    // Starts the window at 1200x800, switches to the wanted library if the app opened on another
    // and reloads its collections, then waits until the program is quiet.
    App& start(const std::string& library = "books") {
        AppTest::start(QSize(1200, 800));
        if (library != app->state().library()) {
            app->state().set_library(library);
            app->sources().load_collections();
        }
        settle();
        return *app;
    }
    // The results item of a file by name, or of a work by title (top level first, then members).
    QModelIndex item(const std::string& name) {
        // Waits first, so the model holds the results of the last search or refresh.
        settle();
        ResultsModel& model = *app->results().model();
        // Top-level rows are matched first, works by title and files by name; only then are the
        // members under each work searched, by file name.
        for (int r = 0; r < model.rowCount(); ++r) {
            QModelIndex top = model.index(r, 0);
            const ResultRow* row = model.row(top);
            if ((row->is_work() ? row->title : row->name) == name) return top;
        }
        for (int r = 0; r < model.rowCount(); ++r) {
            QModelIndex top = model.index(r, 0);
            for (int m = 0; m < model.rowCount(top); ++m)
                if (model.row(model.index(m, 0, top))->name == name) return model.index(m, 0, top);
        }
        // An unknown name fails the test and returns an invalid index.
        ADD_FAILURE() << "no result " << name;
        return {};
    }
    const ResultRow& row(const std::string& name) { return *app->results().model()->row(item(name)); }
    void select(const std::vector<std::string>& names) {
        // The selection is cleared first, so an empty list leaves nothing selected; each row is
        // selected whole.
        QItemSelectionModel* selection = table_view(*app)->selectionModel();
        selection->clear();
        for (const std::string& name : names)
            selection->select(item(name), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Right click on the row: the menu the table posts.
    NightMenu* right_click(const std::string& name) {
        QModelIndex at = item(name);
        // Scrolling first keeps the visual rectangle inside the viewport, so the point is on the
        // row.
        table_view(*app)->scrollTo(at);
        QPoint point = table_view(*app)->visualRect(at.siblingAtColumn(COLUMN_NAME)).center();
        // The signal is emitted directly, as the table does on a right click, with the centre of
        // the row's name cell.
        Q_EMIT table_view(*app)->customContextMenuRequested(point);
        // Null when nothing was posted or the posted widget is not a NightMenu.
        return qobject_cast<NightMenu*>(app->row_menus().menu());
    }
    std::vector<std::string> entries(const std::string& name) {
        NightMenu* menu = right_click(name);
        std::vector<std::string> out = describe(menu);
        // The menu is closed after reading, so the next right click does not open over it.
        if (menu) menu->close_popup();
        return out;
    }
    // Chooses the entry whose description is `entry` in the row's menu.
    void choose(const std::string& name, const std::string& entry) {
        NightMenu* menu = right_click(name);
        ASSERT_TRUE(menu) << name;
        // Entries are found by their description, the same spelling as the cases, and run by index
        // once the popup is closed.
        for (int i = 0; i < menu->size(); ++i)
            if (describe(*menu, i) == entry) {
                menu->close_popup();
                menu->invoke(i);
                return;
            }
        ADD_FAILURE() << entry << " not in the menu of " << name;
    }
    // Locations are read from the current results rows, so the names must be on the page.
    Selection locations(const std::vector<std::string>& names) {
        Selection out;
        for (const std::string& name : names) out.push_back(row(name).location());
        return out;
    }
    // Null once the dialog has been deleted.
    TagDialog* tag_dialog() { return window->findChild<TagDialog*>(); }
    // The stored locations of a collection's files, of those named or of all.
    Selection stored(std::int64_t collection, const std::set<std::string>& names = {}) {
        Selection out;
        for (const ResultRow& r : t::collection_files(*catalogue, collection))
            if (names.empty() || names.count(r.name)) out.push_back(r.location());
        return out;
    }
    // Combines the two Dune files into a work titled "Dune" and returns its id.
    std::int64_t dune_work() {
        Selection dune = stored(books, {"dune.epub", "dune.pdf"});
        EXPECT_EQ(dune.size(), 2u);
        return ombrelis::combine_work(*catalogue, "Dune", dune, {}, std::nullopt, preview_work(*catalogue, dune, {}));
    }
};

// The two entries every file menu starts with.
const std::vector<std::string> FILE_ACTIONS = {"copier_le_chemin", SHOW_IN_FILE_MANAGER};

// Joins two expected lists, so the cases can be built from shared pieces.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(RowMenusTest, EntriesFollowThePlaceTheSelectionAndTheState) {
    struct Case {
        const char* what;
        std::string library;
        bool grouped;
        std::vector<std::string> favourites;
        std::vector<std::string> selected;
        std::string clicked;
        bool scanning;
        std::vector<std::string> expected;
    };
    // The grouping entries, offered only for books, outside a scan, when the clicked file is a
    // book.
    const std::vector<std::string> file_works = {"-", "proposer_un_regroupement", "ajouter_a_un_ouvrage"};
    // A click inside the selection acts on all of it and the counts show it ("gerer_les_tags
    // (3)"); a click outside acts alone. "ajouter_aux_favoris" appears when some file is not a
    // favourite and "retirer_des_favoris" when some is, so all favourites leaves only the latter.
    // During a scan only FILE_ACTIONS remain for a file, and nothing at all for a work.
    const std::vector<Case> cases = {
        {"a lone book, nothing selected", "books", false, {}, {}, "dune.epub", false,
         FILE_ACTIONS + std::vector<std::string>{"-", "gerer_les_tags", "ajouter_aux_favoris"} + file_works},
        {"three books selected, one a favourite", "books", false, {"dune.pdf"},
         {"dune.epub", "dune.pdf", "fondation.epub"}, "dune.epub", false,
         std::vector<std::string>{"group_selection 3", "-"} + FILE_ACTIONS +
             std::vector<std::string>{"-", "gerer_les_tags (3)", "ajouter_aux_favoris (3)", "retirer_des_favoris (3)"} +
             file_works},
        {"an unselected file acts alone", "books", false, {}, {"dune.epub", "dune.pdf"}, "notes.txt", false,
         FILE_ACTIONS + std::vector<std::string>{"-", "gerer_les_tags", "ajouter_aux_favoris"}},
        {"a text file among books: only the books join", "books", false, {"notes.txt", "dune.epub"},
         {"dune.epub", "notes.txt", "fondation.epub"}, "notes.txt", false,
         FILE_ACTIONS + std::vector<std::string>{"-", "gerer_les_tags (3)", "ajouter_aux_favoris (3)",
                                                 "retirer_des_favoris (3)"}},
        {"all favourites", "books", false, {"dune.epub", "dune.pdf"}, {"dune.epub", "dune.pdf"}, "dune.pdf", false,
         std::vector<std::string>{"group_selection 2", "-"} + FILE_ACTIONS +
             std::vector<std::string>{"-", "gerer_les_tags (2)", "retirer_des_favoris (2)"} + file_works},
        {"during a scan", "books", false, {}, {"dune.epub", "dune.pdf"}, "dune.epub", true, FILE_ACTIONS},
        {"movies never join", "movies", false, {}, {"film.mkv", "bande.mkv"}, "film.mkv", false,
         FILE_ACTIONS + std::vector<std::string>{"-", "gerer_les_tags (2)", "ajouter_aux_favoris (2)"}},
        {"a work row", "books", true, {}, {}, "Dune", false,
         {"gerer_les_tags_de_louvrage", "fusionner_avec_un_ouvrage"}},
        {"a work during a scan offers nothing", "books", true, {}, {}, "Dune", true, {}},
        {"a work and a book selected", "books", true, {}, {"Dune", "fondation.epub"}, "Dune", false,
         {"group_selection 2", "-", "gerer_les_tags_de_louvrage", "fusionner_avec_un_ouvrage"}},
        {"a member of a work", "books", true, {}, {}, "dune.pdf", false,
         FILE_ACTIONS + std::vector<std::string>{"-", "gerer_les_tags", "ajouter_aux_favoris"} + file_works +
             std::vector<std::string>{"retirer_ce_fichier_de_louvrage"}},
    };
    // The cases without works come first; the grouped ones share one work of the two Dune files.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Favourites persist in the catalogue across cases, so both libraries are cleared before
        // each case.
        set_favorites(*catalogue, "books", stored(books), false);
        set_favorites(*catalogue, "movies", stored(films), false);
        // The work is made once, when the first grouped case comes; later grouped cases reuse it.
        if (c.grouped && works(*catalogue).empty()) dune_work();
        // Saved before start so the app opens with grouping on or off as the case needs.
        save_groups_enabled(*catalogue, c.grouped);
        start(c.library);
        // Set after start because locations() reads the results rows.
        if (!c.favourites.empty()) set_favorites(*catalogue, c.library, locations(c.favourites), true);
        // Expanding shows the members of the work, so a member row has a rectangle to click.
        if (c.grouped) table_view(*app)->expandAll();
        select(c.selected);
        // The scanning flag is set straight on the state, without running a scan, and cleared
        // after the menu is read.
        app->state().set_scanning(c.scanning);
        EXPECT_EQ(entries(c.clicked), c.expected);
        app->state().set_scanning(false);
        // The app and window are dropped so the next case starts anew in its own library.
        app.reset();
        window.reset();
    }
}

TEST_F(RowMenusTest, OtherPlacesMemberListsAndForeignTables) {
    App& a = start();
    select({"dune.epub", "dune.pdf", "fondation.epub"});
    // A work's file list: the member alone, whatever the results' selection.
    QTreeView list(window.get());
    ResultRow member = row("dune.pdf");
    QPoint point(5, 5);
    // The member menu gets the row itself: with three files selected in the results, it still
    // offers the member's entries without counts.
    a.row_menus().show_member_menu(&list, member, ContextRequest{list.viewport(), point, list.viewport()->mapToGlobal(point), false});
    const std::vector<std::string> alone = FILE_ACTIONS + std::vector<std::string>{
        "-", "gerer_les_tags", "ajouter_aux_favoris", "-", "proposer_un_regroupement", "ajouter_a_un_ouvrage"};
    EXPECT_EQ(describe(qobject_cast<NightMenu*>(a.row_menus().menu())), alone);
    // Watched through a QPointer, to check later that posting another menu deleted it.
    QPointer<QWidget> first = a.row_menus().menu();

    // Another table over the same results (as the duplicate window's): the file actions only.
    QTreeView other(window.get());
    other.setModel(a.results().model());
    other.resize(600, 300);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    ResultsModel* model = a.results().model();
    QPointer<QWidget> previous;
    QPoint at = other.visualRect(item("dune.epub").siblingAtColumn(COLUMN_NAME)).center();
    // post_file_menu takes a way to turn an index into a row, the menu to keep if nothing is
    // posted, and the request; it returns the menu now in force.
    QWidget* posted = a.row_menus().post_file_menu(&other, [model](const QModelIndex& i) { return model->row(i); },
                                                  previous, ContextRequest{other.viewport(), at, other.viewport()->mapToGlobal(at), false});
    EXPECT_EQ(describe(qobject_cast<NightMenu*>(posted)), FILE_ACTIONS);
    // Below the last row there is no item: nothing is posted and the previous menu stays.
    QPoint below(5, other.viewport()->height() - 2);
    // With no item under the point, post_file_menu returns the previous menu it was given.
    EXPECT_EQ(a.row_menus().post_file_menu(&other, [model](const QModelIndex& i) { return model->row(i); }, posted,
                                          ContextRequest{other.viewport(), below, other.viewport()->mapToGlobal(below), false}),
              posted);
    static_cast<NightMenu*>(posted)->close_popup();
    delete posted;

    // The details title acts on the active result with the selection.
    table_view(a)->selectionModel()->setCurrentIndex(item("fondation.epub"), QItemSelectionModel::NoUpdate);
    a.row_menus().show_detail_menu(ContextRequest{table_view(a), QPoint(1, 1), table_view(a)->mapToGlobal(QPoint(1, 1)), false});
    std::vector<std::string> detail = describe(qobject_cast<NightMenu*>(a.row_menus().menu()));
    ASSERT_FALSE(detail.empty());
    // The first entry counts the whole selection, 3, not just the active result.
    EXPECT_EQ(detail[0], "group_selection 3");
    // Posting a new menu destroyed the previous one.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
}

TEST_F(RowMenusTest, TilesTheDetailsTitleAndAWorksFilesOpenTheSameMenu) {
    dune_work();
    save_groups_enabled(*catalogue, true);
    App& a = start();
    ViewModes& views = a.view_modes();
    a.state().set_view_mode("mosaic");
    // change_results_view applies the mode just stored in the state.
    views.change_results_view();
    // A tile by the Menu key: the selection's menu, in keyboard mode.
    select({"Dune", "fondation.epub"});
    table_view(a)->selectionModel()->setCurrentIndex(item("fondation.epub"), QItemSelectionModel::NoUpdate);
    mosaic(a)->setFocus();
    QTest::keyClick(mosaic(a), Qt::Key_Menu);
    auto* menu = qobject_cast<NightMenu*>(a.row_menus().menu());
    ASSERT_TRUE(menu);
    // Opened by the keyboard, the menu starts with its first entry active.
    EXPECT_EQ(menu->active(), 0);
    EXPECT_EQ(describe(*menu, 0), "group_selection 2");
    // Fondation.epub is the current result, so a file menu follows the grouping entry: separator
    // at 1, the two file actions at 2 and 3, a separator at 4, and tags at 5 with no count.
    EXPECT_EQ(describe(*menu, 4), "-");
    EXPECT_EQ(describe(*menu, 5), "gerer_les_tags");
    menu->close_popup();

    // The EPUB files of the work under the mosaic: a member's own menu.
    views.expand_format(item("Dune"), "epub");
    QTreeView* files = mosaic_files(a)->table;
    ASSERT_EQ(files->model()->rowCount(), 1);
    QTest::qWait(50);
    Q_EMIT files->customContextMenuRequested(files->visualRect(files->model()->index(0, 0)).center());
    std::vector<std::string> member = describe(qobject_cast<NightMenu*>(a.row_menus().menu()));
    ASSERT_FALSE(member.empty());
    // A member's menu starts with the file actions and ends with removal from the work.
    EXPECT_EQ(member.front(), "copier_le_chemin");
    EXPECT_EQ(member.back(), "retirer_ce_fichier_de_louvrage");
    static_cast<NightMenu*>(a.row_menus().menu())->close_popup();

    // The details title: the active result.
    a.state().set_view_mode("list");
    a.state().set_details_visible(true);
    views.change_results_view();
    select({"fondation.epub"});
    table_view(a)->selectionModel()->setCurrentIndex(item("fondation.epub"), QItemSelectionModel::NoUpdate);
    // The title widget posts its menu through the same signal as the tables.
    Q_EMIT detail_pane(a)->title->customContextMenuRequested(QPoint(2, 2));
    const std::vector<std::string> alone = FILE_ACTIONS + std::vector<std::string>{
        "-", "gerer_les_tags", "ajouter_aux_favoris", "-", "proposer_un_regroupement", "ajouter_a_un_ouvrage"};
    EXPECT_EQ(describe(qobject_cast<NightMenu*>(a.row_menus().menu())), alone);
}

TEST_F(RowMenusTest, AFileRemovedFromItsWorkUnderTheMosaicLeavesTheKeysInTheMosaic) {
    dune_work();
    save_groups_enabled(*catalogue, true);
    App& a = start();
    QApplication::setActiveWindow(window.get());
    a.state().set_view_mode("mosaic");
    a.view_modes().change_results_view();
    a.view_modes().expand_format(item("Dune"), "epub");
    QTreeView* files = mosaic_files(a)->table;
    ASSERT_EQ(files->model()->rowCount(), 1);
    files->setFocus();
    files->setCurrentIndex(files->model()->index(0, 0));
    // Shift+F10 opens the menu of the current row, here the only file in the list.
    QTest::keyClick(files, Qt::Key_F10, Qt::ShiftModifier);
    auto* menu = qobject_cast<NightMenu*>(a.row_menus().menu());
    ASSERT_TRUE(menu && menu->isVisible());
    // End moves to the last entry, which must be the removal.
    QTest::keyClick(menu, Qt::Key_End);
    ASSERT_EQ(describe(*menu, menu->active()), "retirer_ce_fichier_de_louvrage");
    QTest::keyClick(menu, Qt::Key_Return);
    settle();
    QApplication::setActiveWindow(window.get());
    ASSERT_EQ(works(*catalogue).size(), 1u);
    // The work keeps one member, dune.pdf, after dune.epub leaves it.
    EXPECT_EQ(works(*catalogue).front().members, 1);
    // The file list goes with the old page of the work.
    EXPECT_FALSE(mosaic_files(a)->isVisible());
    // The list is gone with the old page: the keys go to the mosaic and move its tiles.
    EXPECT_EQ(QApplication::focusWidget(), mosaic(a));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    // Home goes to the first tile and Right to the next, row 1, which shows the mosaic handles the
    // keys.
    EXPECT_EQ(mosaic(a)->active_tile().row(), 1);
}

TEST_F(RowMenusTest, KeyboardOpensTheMenuOnTheFocusedRowWithItsFirstEntryActive) {
    App& a = start();
    // Both keys that open a context menu from the keyboard are checked, each with a fresh menu.
    for (auto [key, modifiers] : {std::pair{Qt::Key_F10, Qt::ShiftModifier}, std::pair{Qt::Key_Menu, Qt::NoModifier}}) {
        table_view(a)->setFocus();
        table_view(a)->selectionModel()->setCurrentIndex(item("fondation.epub"),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QTest::keyClick(table_view(a), key, modifiers);
        auto* menu = qobject_cast<NightMenu*>(a.row_menus().menu());
        ASSERT_TRUE(menu) << key;
        EXPECT_TRUE(menu->isVisible());
        EXPECT_EQ(menu->active(), 0);
        EXPECT_EQ(describe(*menu, 0), "copier_le_chemin");
        // Return runs it: the path is on the clipboard.
        QTest::keyClick(menu, Qt::Key_Return);
        // The first entry copies the file's full path and reports it on the status line.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(row("fondation.epub").full_path));
        EXPECT_EQ(status_label(a)->text(), fr(msg("chemin_copie")));
        // Cleared so the second key is not passed by the path the first one copied.
        QGuiApplication::clipboard()->clear();
    }
}

TEST_F(RowMenusTest, AnOpenRowMenuIsTheLastChildOfItsWindowForScreenReaders) {
    App& a = start();
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(window.get());
    ASSERT_NE(top, nullptr);
    // The window's child count before any menu, to compare with after.
    int children = top->childCount();
    table_view(a)->setFocus();
    table_view(a)->selectionModel()->setCurrentIndex(item("fondation.epub"),
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(table_view(a), Qt::Key_Menu);
    auto* menu = qobject_cast<NightMenu*>(a.row_menus().menu());
    ASSERT_TRUE(menu && menu->isVisible());
    // An open row menu adds exactly one child to the window, at the end.
    ASSERT_EQ(top->childCount(), children + 1);
    QAccessibleInterface* popup = top->child(children);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->object(), menu);
    EXPECT_EQ(popup->role(), QAccessible::PopupMenu);
    EXPECT_EQ(popup->parent(), top);
    EXPECT_EQ(top->indexOfChild(popup), children);
    // The focus is on the active entry, reached from the window as a screen reader walks down.
    QAccessibleInterface* entry = top->focusChild();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->parent(), popup);
    EXPECT_EQ(entry->text(QAccessible::Name), menu->rendered_label(0));
    // A bar menu stays under its bar button, and a closed menu leaves the window as it was.
    menu->close_popup();
    // Closing the row menu leaves the window's child count where it was.
    EXPECT_EQ(top->childCount(), children);
    // A menu posted from the bar does not add a child to the window.
    a.menus().bar()->post(0);
    EXPECT_EQ(top->childCount(), children);
    // The bar menu is hidden so it does not outlive the test.
    QApplication::activePopupWidget()->hide();
}

TEST_F(RowMenusTest, ScreenReadersHearWhichRowAMenuIsFor) {
    dune_work();
    save_groups_enabled(*catalogue, true);
    App& a = start();
    // With the events, the spy also fails the test on any menu that opens unnamed.
    std::optional<t::AccessibilitySpy> spy;
    // The spy is used only where the platform provides it; elsewhere just the spoken name is
    // checked.
    if (t::AccessibilitySpy::available()) spy.emplace();
    auto expect_named = [&](QWidget* menu, const char* row) {
        ASSERT_TRUE(menu) << row;
        // Each menu is named by the menu_contextuel message with the row's title, or its file name
        // where it has none.
        QString name = fr(msg("menu_contextuel", {{"name", row}}));
        EXPECT_EQ(t::AccessibilitySpy::spoken_name(menu), name);
        if (spy) {
            auto opened = spy->of(QAccessible::PopupMenuStart, menu);
            ASSERT_FALSE(opened.empty()) << row;
            EXPECT_EQ(opened.back().name, name);
        }
        static_cast<NightMenu*>(menu)->close_popup();
    };
    // A table row by its title, or by its name where it has none.
    expect_named(right_click("fondation.epub"), "Fondation");
    expect_named(right_click("notes.txt"), "notes.txt");
    // The details title: the active result.
    a.state().set_details_visible(true);
    a.view_modes().change_results_view();
    select({"fondation.epub"});
    table_view(a)->selectionModel()->setCurrentIndex(item("fondation.epub"), QItemSelectionModel::NoUpdate);
    Q_EMIT detail_pane(a)->title->customContextMenuRequested(QPoint(2, 2));
    expect_named(a.row_menus().menu(), "Fondation");
    // A tile by the Menu key, and a file of its work under the mosaic.
    a.state().set_view_mode("mosaic");
    a.view_modes().change_results_view();
    select({"Dune"});
    table_view(a)->selectionModel()->setCurrentIndex(item("Dune"), QItemSelectionModel::NoUpdate);
    mosaic(a)->setFocus();
    QTest::keyClick(mosaic(a), Qt::Key_Menu);
    expect_named(a.row_menus().menu(), "Dune");
    // A file under the mosaic takes the name of its work, Dune, not its own.
    a.view_modes().expand_format(item("Dune"), "pdf");
    QTreeView* files = mosaic_files(a)->table;
    ASSERT_EQ(files->model()->rowCount(), 1);
    Q_EMIT files->customContextMenuRequested(files->visualRect(files->model()->index(0, 0)).center());
    expect_named(a.row_menus().menu(), "Dune");
}

TEST_F(RowMenusTest, FavouritesAndTagsAreWrittenForTheWholeSelection) {
    App& a = start();
    const std::vector<std::string> three = {"dune.epub", "dune.pdf", "notes.txt"};
    select(three);
    choose("dune.pdf", "ajouter_aux_favoris (3)");
    // All three files, notes.txt included, become favourites in one go.
    EXPECT_EQ(classification(*catalogue, "books", locations(three)).favorites, 3);
    // The page was searched again with the selection kept.
    EXPECT_EQ(table_view(a)->selectionModel()->selectedRows().size(), 3);
    choose("dune.pdf", "retirer_des_favoris (3)");
    EXPECT_EQ(classification(*catalogue, "books", locations(three)).favorites, 0);

    // Tags: an existing tag and a new one, nothing written before "appliquer".
    std::int64_t classics = *change_tag(*catalogue, "books", "Classiques");
    set_favorites(*catalogue, "books", locations({"dune.epub"}), true);
    choose("dune.epub", "gerer_les_tags (3)");
    TagDialog* dialog = tag_dialog();
    ASSERT_TRUE(dialog);
    // The dialog counts the three selected files, not just the clicked one.
    EXPECT_EQ(dialog->count, 3);
    ASSERT_TRUE(dialog->choice(classics));
    dialog->choice(classics)->box->click();
    dialog->entry->setText(QStringLiteral("À lire"));
    dialog->add_tag();
    // Before apply, the catalogue still has only the existing tag: the new one from the entry is
    // not written yet.
    EXPECT_EQ(classification(*catalogue, "books", locations(three)).tags.size(), 1u);
    dialog->apply();
    // The dialog deletes itself later, so deferred deletes are run before checking it is gone.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(tag_dialog());
    ClassificationCounts counts = classification(*catalogue, "books", locations(three));
    ASSERT_EQ(counts.tags.size(), 2u);
    // Both tags, old and new, end up on all three files.
    for (const TagCount& tag : counts.tags) EXPECT_EQ(tag.count, 3) << tag.name;
    // The new tag's shelf is in the tree.
    for (const TagCount& tag : counts.tags)
        EXPECT_TRUE(a.sources().model().find(SourceTree::shelf_node(tag.id)).isValid()) << tag.name;

    // A refused write keeps the dialog open and says why under "classement".
    choose("dune.epub", "gerer_les_tags (3)");
    dialog = tag_dialog();
    ASSERT_TRUE(dialog);
    // All three files carry Classiques, so this click unchecks it; the refused write must leave
    // the count at 3.
    dialog->choice(classics)->box->click();
    {
        // The write lock is held only inside this block, so apply is refused and the lock is
        // released after.
        ByteLock held = catalogue->write_lock();
        // Answers in advance the error dialog that the refusal shows.
        ui::testing::queue_acknowledgement();
        dialog->apply();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tag_dialog(), dialog);
    ASSERT_EQ(ui::testing::asked_dialogs().size(), 1u);
    EXPECT_EQ(ui::testing::asked_dialogs()[0].title, fr(msg("classement")));
    EXPECT_EQ(classification(*catalogue, "books", locations(three)).tags[0].count, 3);
    // The dialog stayed open after the refusal, so it is destroyed by hand.
    dialog->destroy();
}

TEST_F(RowMenusTest, GroupingTwoLooseFilesAsksNothingAndNamesTheWorkAfterTheClickedFile) {
    App& a = start();
    // "sans titre.epub" has no title: the work takes its name without the extension.
    select({"sans titre.epub", "fondation.epub"});
    choose("sans titre.epub", "group_selection 2");
    // Grouping two loose files shows no dialog at all.
    EXPECT_TRUE(ui::testing::asked_dialogs().empty());
    std::vector<WorkRow> made = works(*catalogue);
    ASSERT_EQ(made.size(), 1u);
    // With no title, the work takes the clicked file's name without ".epub".
    EXPECT_EQ(made[0].title, "sans titre");
    EXPECT_EQ(made[0].members, 2);
    // Removing one file from it leaves one member.
    choose("fondation.epub", "retirer_ce_fichier_de_louvrage");
    ASSERT_EQ(works(*catalogue).size(), 1u);
    EXPECT_EQ(works(*catalogue)[0].members, 1);
    // The removed file is no longer in any work, and the work keeps its one other member.
    EXPECT_FALSE(work_at(*catalogue, row("fondation.epub").location()));

    // Two files with a title: the clicked one names the new work.
    select({"dune.epub", "dune.pdf"});
    choose("dune.pdf", "group_selection 2");
    // A second work, named after dune.pdf, the clicked file.
    EXPECT_EQ(works(*catalogue).size(), 2u);
    EXPECT_TRUE(work_at(*catalogue, row("dune.epub").location()));
    (void)a;
}

TEST_F(RowMenusTest, AddingToAWorkConfirmsTheWorksInvolvedAndAnswerNoWritesNothing) {
    std::int64_t work = dune_work();
    App& a = start();

    auto pick_first = [&] {
        // Queued with a zero delay, so it runs once the command is waiting on the picker and picks
        // the only work offered.
        QTimer::singleShot(0, &a, [&] {
            auto* picker = window->findChild<WorkPicker*>();
            ASSERT_TRUE(picker);
            ASSERT_EQ(picker->list->count(), 1);
            picker->ok();
        });
    };
    // The expected question: one line per work involved ("• Dune · " and its 2 files), then the 1
    // file being added.
    const std::string expected = msg("grouping_prompt", {{"title", "Dune"},
                                                          {"works", join("\n", {Value(join("", {Value("• "), Value("Dune"), Value(" · "),
                                                                                                  Value(plural("file_count", 2))}))})},
                                                          {"files", plural("file_count", 1)}})
                                     .localized("fr");
    // "non": nothing changes.
    pick_first();
    // "non" is queued before the command; afterwards the file must still be outside any work.
    ui::testing::queue_yes_no_answer(false);
    choose("fondation.epub", "ajouter_a_un_ouvrage");
    ASSERT_EQ(ui::testing::asked_dialogs().size(), 1u);
    EXPECT_EQ(ui::testing::asked_dialogs()[0].kind, "askyesno");
    EXPECT_EQ(ui::testing::asked_dialogs()[0].title, fr(msg("valider_le_regroupement")));
    EXPECT_EQ(ui::testing::asked_dialogs()[0].message.toStdString(), expected);
    EXPECT_FALSE(work_at(*catalogue, row("fondation.epub").location()));

    // "oui": the file joins the work.
    ui::testing::clear_dialogs();
    pick_first();
    ui::testing::queue_yes_no_answer(true);
    choose("fondation.epub", "ajouter_a_un_ouvrage");
    EXPECT_EQ(work_at(*catalogue, row("fondation.epub").location()), work);

    // A work whose only work is itself has no other work to merge with.
    a.state().set_grouped_books(true);
    a.results().refresh_results();
    ui::testing::clear_dialogs();
    ui::testing::queue_acknowledgement();
    choose("Dune", "fusionner_avec_un_ouvrage");
    ASSERT_EQ(ui::testing::asked_dialogs().size(), 1u);
    EXPECT_EQ(ui::testing::asked_dialogs()[0].kind, "showinfo");
    EXPECT_EQ(ui::testing::asked_dialogs()[0].message, fr(msg("aucun_autre_ouvrage_disponible")));
}

TEST_F(RowMenusTest, MergingAWorkCountsEveryFileThatMoves) {
    dune_work();
    // A second work, Fondation, made of the two other books.
    Selection other = stored(books, {"fondation.epub", "sans titre.epub"});
    std::int64_t fondation =
        ombrelis::combine_work(*catalogue, "Fondation", other, {}, std::nullopt, preview_work(*catalogue, other, {}));
    save_groups_enabled(*catalogue, true);
    App& a = start();
    QTimer::singleShot(0, &a, [&] {
        auto* picker = window->findChild<WorkPicker*>();
        ASSERT_TRUE(picker);
        picker->ok();
    });
    ui::testing::queue_yes_no_answer(true);
    choose("Dune", "fusionner_avec_un_ouvrage");
    ASSERT_EQ(ui::testing::asked_dialogs().size(), 1u);
    // Both files of "Dune" move, none of the target's: the plural form of the catalogue, in every
    // language.
    QString question = ui::testing::asked_dialogs()[0].message;
    // The count is the two files of Dune that move, none of Fondation's, with the catalogue's own
    // plural.
    EXPECT_TRUE(question.startsWith(QStringLiteral("Regrouper 2 fichiers dans l’ouvrage «\u00a0Fondation\u00a0»"))) << question.toStdString();
    EXPECT_FALSE(question.contains(QStringLiteral("(s)")));
    // After "oui", dune.pdf belongs to Fondation.
    EXPECT_EQ(work_at(*catalogue, row("dune.pdf").location()), fondation);
}

TEST_F(RowMenusTest, ProposingEditionsJoinsTheChosenFilesOrSaysThereAreNone) {
    App& a = start();
    ui::testing::queue_acknowledgement();
    // fondation.epub has no other edition by title and authors, so an information dialog says so.
    choose("fondation.epub", "proposer_un_regroupement");
    ASSERT_EQ(ui::testing::asked_dialogs().size(), 1u);
    EXPECT_EQ(ui::testing::asked_dialogs()[0].title, fr(msg("regroupement")));
    EXPECT_EQ(ui::testing::asked_dialogs()[0].message, fr(msg("aucun_rapprochement_titre_auteurs_dans")));

    ui::testing::clear_dialogs();
    QTimer::singleShot(0, &a, [&] {
        auto* proposal = window->findChild<ProposalDialog*>();
        ASSERT_TRUE(proposal);
        // Two files are offered, and confirming joins them.
        EXPECT_EQ(proposal->boxes.size(), 2u);
        proposal->ok();
    });
    choose("dune.epub", "proposer_un_regroupement");
    EXPECT_TRUE(ui::testing::asked_dialogs().empty());
    std::optional<std::int64_t> work = work_at(*catalogue, row("dune.epub").location());
    ASSERT_TRUE(work);
    EXPECT_EQ(work_at(*catalogue, row("dune.pdf").location()), work);
    // The new work takes the title Dune.
    EXPECT_EQ(works(*catalogue)[0].title, "Dune");
}

TEST_F(RowMenusTest, WorkTagsAreTheWorksOwn) {
    std::int64_t classics = *change_tag(*catalogue, "books", "Classiques");
    std::int64_t work = dune_work();
    save_groups_enabled(*catalogue, true);
    start();
    choose("Dune", "gerer_les_tags_de_louvrage");
    TagDialog* dialog = tag_dialog();
    ASSERT_TRUE(dialog);
    // The dialog counts one item: the work, not its two files.
    EXPECT_EQ(dialog->count, 1);
    dialog->choice(classics)->box->click();
    dialog->apply();
    std::vector<TagCount> tags = work_classification(*catalogue, work);
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].count, 1);
    // The files themselves carry nothing.
    EXPECT_EQ(classification(*catalogue, "books", stored(books, {"dune.epub", "dune.pdf"})).tags[0].count, 0);
}

TEST_F(RowMenusTest, AJoinRefusedByAnotherWriterShowsTheRefusal) {
    App& a = start();
    select({"dune.epub", "dune.pdf"});
    // Another writer's lock is held for the whole test, so the join is refused.
    ByteLock held = catalogue->write_lock();
    ui::testing::queue_acknowledgement();
    choose("dune.epub", "group_selection 2");
    ASSERT_EQ(ui::testing::asked_dialogs().size(), 1u);
    EXPECT_EQ(ui::testing::asked_dialogs()[0].kind, "showerror");
    EXPECT_EQ(ui::testing::asked_dialogs()[0].title, fr(msg("classement")));
    // The refusal shows as an error under "classement" and writes no work.
    EXPECT_TRUE(works(*catalogue).empty());
    (void)a;
}

TEST_F(RowMenusTest, ShowingAFileGoesThroughThePlatformAndSaysWhyItCannot) {
    App& a = start();
    choose("dune.epub", SHOW_IN_FILE_MANAGER);
    // The scripted volumes record each path shown; the first request reaches them with the file on
    // the drive.
    ASSERT_EQ(fake.shown().size(), 1u);
    EXPECT_EQ(fake.shown()[0], drive / "Livres" / "dune.epub");
    EXPECT_TRUE(ui::testing::asked_dialogs().empty());

    struct Case {
        const char* what;
        std::function<void()> break_it;
        std::function<void()> mend;
        Message expected;
    };
    fs::path file = disk / "Livres/fondation.epub";
    // Each case breaks the file, expects its message, then puts it back.
    const std::vector<Case> cases = {
        {"the file vanished since the search", [&] { fs::rename(file, disk / "Livres/ailleurs.epub"); },
         [&] { fs::rename(disk / "Livres/ailleurs.epub", file); }, msg("le_fichier_a_disparu_depuis_le_dernier")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::testing::clear_dialogs();
        c.break_it();
        ui::testing::queue_acknowledgement();
        choose("fondation.epub", SHOW_IN_FILE_MANAGER);
        // Mended before the assertions, so a failing check does not leave the file renamed.
        c.mend();
        ASSERT_EQ(ui::testing::asked_dialogs().size(), 1u);
        EXPECT_EQ(ui::testing::asked_dialogs()[0].title, fr(msg(FILE_MANAGER)));
        EXPECT_EQ(ui::testing::asked_dialogs()[0].message, fr(c.expected));
    }
    // None of the failing requests reached the file manager; only the first success is recorded.
    EXPECT_EQ(fake.shown().size(), 1u);

    // An unplugged drive: the source problem's own text.
    ui::testing::clear_dialogs();
    // The drive is unplugged for the request and mounted again right after.
    fake.unmount(drive);
    ui::testing::queue_acknowledgement();
    choose("dune.epub", SHOW_IN_FILE_MANAGER);
    fake.mount(drive, volume);
    ASSERT_EQ(ui::testing::asked_dialogs().size(), 1u);
    EXPECT_EQ(ui::testing::asked_dialogs()[0].title, fr(msg(FILE_MANAGER)));
    EXPECT_FALSE(ui::testing::asked_dialogs()[0].message.isEmpty());

    // Only the folder could be opened: the status line says the file is not selected in it.
    ui::testing::clear_dialogs();
    // When only the folder opens, the outcome goes to the status line and no dialog appears.
    fake.show_folder_only(true);
    choose("dune.epub", SHOW_IN_FILE_MANAGER);
    fake.show_folder_only(false);
    EXPECT_TRUE(ui::testing::asked_dialogs().empty());
    EXPECT_EQ(status_label(a)->text(), fr(msg("dossier_ouvert_sans_selection", {{"name", "dune.epub"}})));

    // The system refuses to show it.
    ui::testing::clear_dialogs();
    // The show request answers EACCES, which ends in a dialog titled after the file manager.
    fake.answer_show(EACCES);
    ui::testing::queue_acknowledgement();
    choose("dune.epub", SHOW_IN_FILE_MANAGER);
    ASSERT_EQ(ui::testing::asked_dialogs().size(), 1u);
    EXPECT_EQ(ui::testing::asked_dialogs()[0].title, fr(msg(FILE_MANAGER)));
}

}  // namespace
}  // namespace ombrelis::ui
