// Views of the results in the window: list and mosaic with one selection, the Shift and Ctrl
// rules, the details pane and the summary, a work's files of one format, the stored choice.
#include <QApplication>
#include <QLineEdit>
#include <QSplitter>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

#include "core/store/collections.hpp"
#include "core/store/works.hpp"
#include "support/catalogue_world.hpp"
#include "support/ui/accessibility_spy.hpp"
#include "support/images.hpp"
#include "support/ui/app_test.hpp"
#include "ui/app/app.hpp"
#include "ui/app/menus.hpp"
#include "ui/app/results.hpp"
#include "ui/app/startup.hpp"
#include "ui/app/view_modes.hpp"
#include "ui/detail_pane.hpp"
#include "ui/dialogs.hpp"
#include "ui/home.hpp"
#include "ui/localized.hpp"
#include "ui/mosaic.hpp"
#include "ui/night_menu.hpp"
#include "ui/work_view.hpp"

namespace ombrelis::ui {
namespace {

namespace t = ombrelis::testing;

// Fixture over an app test on a drive. The files written in SetUp are catalogued once into a books
// collection, whose id is kept in books.
class ViewModesTest : public t::AppTest<t::DriveTest> {
protected:
    std::int64_t books = 0;

    // Six plain books plus a Dune folder with two EPUBs, a PDF and a JPEG. catalogue_folder
    // indexes the Shelf folder into the books collection, giving the rows that tests pick by index
    // or name.
    void SetUp() override {
        AppTest::SetUp();
        for (int i = 0; i < 6; ++i)
            t::write_book(disk / ("Shelf/livre " + std::to_string(i) + ".epub"), "Livre " + std::to_string(i),
                          "Auteur " + std::to_string(i));
        t::write_book(disk / "Shelf/Dune/dune.epub", "Dune", "Frank Herbert");
        t::write_book(disk / "Shelf/Dune/dune (2).epub", "Dune", "Frank Herbert");
        t::write_file(disk / "Shelf/Dune/dune.pdf", "%PDF-1.4 not really");
        t::write_file(disk / "Shelf/Dune/dune.jpg", t::image_bytes(300, 450, "jpeg"));
        books = t::catalogue_folder(*catalogue, "Shelf", "books", drive / "Shelf", fake).collection;
    }
    // Opens the app at 1400×900, enters the books library, refreshes the results and settles
    // before returning.
    App& start() {
        AppTest::start(QSize(1400, 900));
        app->enter_library(std::string("books"));
        app->results().refresh_results();
        settle();
        return *app;
    }
    // Returns the first result row whose name or title matches, or an invalid index if none does,
    // so a combined work can be found by its title.
    QModelIndex row_named(const std::string& name) {
        ResultsModel& model = *app->results().model();
        for (int r = 0; r < model.rowCount(); ++r) {
            QModelIndex index = model.index(r, 0);
            if (model.row(index)->name == name || model.row(index)->title == name) return index;
        }
        return {};
    }
    // Searches books for "dune" restricted to epub and pdf, which must give exactly the three Dune
    // files and not the JPEG. It then combines them into one work named Dune using the preview of
    // that same set.
    void combine_dune() {
        std::vector<FileLocation> dune;
        SearchArgs args;
        args.collection = books;
        args.query = "dune";
        args.extension = std::vector<std::string>{"epub", "pdf"};
        for (const ResultRow& row : search(*catalogue, args)) dune.push_back(row.location());
        ASSERT_EQ(dune.size(), 3u);
        combine_work(*catalogue, "Dune", dune, {}, std::nullopt, preview_work(*catalogue, dune, {}));
    }
    // Invokes a display-menu entry by key. It first asserts that the entry exists and is enabled,
    // so a disabled entry fails the test instead of doing nothing.
    void choose(const char* entry) {
        NightMenu& menu = *app->menus().display_menu();
        int index = menu.index(entry);
        ASSERT_GE(index, 0) << entry;
        ASSERT_TRUE(menu.state(index)) << entry;
        menu.invoke(index);
        QApplication::processEvents();
        settle();
    }
    // Returns the table's selected top-level rows; rows with a valid parent are skipped. The
    // mosaic tests read their selection through this as well.
    std::set<int> selected_rows() {
        std::set<int> out;
        for (const QModelIndex& index : table_view(*app)->selectionModel()->selectedRows(0))
            if (!index.parent().isValid()) out.insert(index.row());
        return out;
    }
    // Stores the mode and the details flag, then asks ViewModes to rebuild the results view from
    // them. Events are processed so that visibility is current.
    void set_view(const std::string& mode, bool details) {
        app->state().set_view_mode(mode);
        app->state().set_details_visible(details);
        app->view_modes().change_results_view();
        QApplication::processEvents();
    }
};

TEST_F(ViewModesTest, SwitchingViewsKeepsTheSelectionAndStoresTheChoice) {
    App& a = start();
    ViewModes& views = a.view_modes();
    // Row 2 is selected in the list; the mosaic must then show the same row as active and
    // selected.
    views.select_tile(a.results().model()->index(2, 0));
    set_view("mosaic", false);
    EXPECT_TRUE(mosaic(a)->isVisible());
    EXPECT_FALSE(result_panes(a)->isVisible());
    // In the mosaic without details, the summary is visible and the list and detail splitter is
    // hidden.
    EXPECT_TRUE(list_details(a)->isVisible());
    EXPECT_EQ(mosaic(a)->active_tile().row(), 2);
    EXPECT_TRUE(mosaic(a)->tile_selected(2));
    EXPECT_EQ(view_preferences(*catalogue).mode, "mosaic");

    // Arrows in the mosaic move the one selection.
    QTest::keyClick(mosaic(a), Qt::Key_Right);
    // Right moves the one selection from row 2 to row 3.
    EXPECT_EQ(selected_rows(), std::set<int>{3});

    set_view("list", true);
    EXPECT_TRUE(result_panes(a)->isVisible());
    EXPECT_FALSE(mosaic(a)->isVisible());
    EXPECT_FALSE(list_details(a)->isVisible());
    EXPECT_TRUE(detail_pane(a)->isVisible());
    // Back in the list, the current index and the selection follow to row 3, and both mode and
    // details are stored.
    EXPECT_EQ(table_view(a)->currentIndex().row(), 3);
    EXPECT_EQ(selected_rows(), std::set<int>{3});
    ViewPreferences stored = view_preferences(*catalogue);
    EXPECT_EQ(stored.mode, "list");
    EXPECT_TRUE(stored.details);
    // In the mosaic the summary shows even with the details chosen.
    set_view("mosaic", true);
    EXPECT_TRUE(list_details(a)->isVisible());
    EXPECT_FALSE(detail_pane(a)->isVisible());
}

TEST_F(ViewModesTest, ScreenReadersFollowTheShownViewOnly) {
    if (!t::AccessibilitySpy::available()) GTEST_SKIP() << "accessibility events need Qt's platform headers";
    App& a = start();
    a.view_modes().select_tile(a.results().model()->index(1, 0));
    set_view("mosaic", false);
    Mosaic& tiles = *mosaic(a);
    ASSERT_TRUE(tiles.hasFocus());
    QTreeView* table = table_view(a);
    // The spy records accessibility events from here on, so events from the earlier set-up are not
    // counted.
    t::AccessibilitySpy spy;
    // Keys, clicks and Ctrl clicks in the mosaic move the one selection the table shares: only the
    // mosaic speaks, and the last focus it announces is the active tile's, by its title.
    QTest::keyClick(&tiles, Qt::Key_Right);
    QTest::mouseClick(tiles.viewport(), Qt::LeftButton, Qt::ControlModifier, tiles.tile_rect(4).center());
    QTest::keyClick(&tiles, Qt::Key_Left);
    QApplication::processEvents();
    EXPECT_TRUE(spy.about(table).empty());
    EXPECT_TRUE(spy.about(table->viewport()).empty());
    std::vector<t::AccessibilitySpy::Event> focus = spy.of(QAccessible::Focus, &tiles);
    ASSERT_FALSE(focus.empty());
    // The last focus event names the active tile both by its row, as the child, and by its title.
    EXPECT_EQ(focus.back().child, tiles.active_tile().row());
    EXPECT_EQ(focus.back().name, tiles.tile_title(tiles.active_tile().row()));
    EXPECT_FALSE(spy.of(QAccessible::SelectionWithin, &tiles).empty());
    // Each tile whose selection changed says so: the Ctrl click added the fifth, Left dropped it.
    std::set<int> changed;
    for (const auto& e : spy.of(QAccessible::StateChanged, &tiles))
        if (e.changed.selected) changed.insert(e.child);
    // Tile 4, the fifth, must appear among the tiles whose selected state changed.
    EXPECT_TRUE(changed.count(4));

    // Back in the list, the table speaks again and the hidden mosaic is silent.
    set_view("list", false);
    spy.clear();
    // After the switch back, Down in the table produces events about the table and none about the
    // tiles.
    QTest::keyClick(table, Qt::Key_Down);
    QApplication::processEvents();
    EXPECT_TRUE(spy.about(&tiles).empty());
    EXPECT_FALSE(spy.about(table).empty());
}

TEST_F(ViewModesTest, TheDisplayMenuSwitchesViewsAndGrouping) {
    // Dune is combined before start so the grouped view has a work to join.
    combine_dune();
    App& a = start();
    ViewModes& views = a.view_modes();
    // The ungrouped row count. Grouping joins the three Dune files into one row, so the grouped
    // count is files - 2.
    int files = a.results().model()->rowCount();
    choose("mosaique");
    EXPECT_TRUE(mosaic(a)->isVisible());
    EXPECT_TRUE(mosaic(a)->hasFocus());
    EXPECT_EQ(view_preferences(*catalogue).mode, "mosaic");
    NightMenu& display = *a.menus().display_menu();
    // While the mosaic is shown, the details entry is disabled.
    EXPECT_FALSE(display.state(display.index("volet_de_details")));
    choose("liste");
    choose("volet_de_details");
    EXPECT_TRUE(detail_pane(a)->isVisible());
    EXPECT_TRUE(view_preferences(*catalogue).details);

    // Grouping joins the three files of the work into one row and is stored.
    choose("regrouper_par_ouvrage");
    EXPECT_TRUE(a.state().grouped_books());
    EXPECT_TRUE(groups_enabled(*catalogue));
    EXPECT_EQ(a.results().model()->rowCount(), files - 2);
    {
        // Another window writes: the mark goes back and the refusal is shown.
        ByteLock held = catalogue->write_lock();
        ui::testing::queue_acknowledgement();
        choose("regrouper_par_ouvrage");
    }
    EXPECT_TRUE(a.state().grouped_books());
    EXPECT_TRUE(groups_enabled(*catalogue));
    ASSERT_EQ(ui::testing::asked_dialogs().size(), 1u);
    EXPECT_EQ(ui::testing::asked_dialogs()[0].title, QStringLiteral("Regroupement"));
    EXPECT_EQ(a.results().model()->rowCount(), files - 2);
    // The same operation serves every caller.
    views.set_grouping(false);
    settle();
    EXPECT_FALSE(a.state().grouped_books());
    EXPECT_FALSE(groups_enabled(*catalogue));
    EXPECT_EQ(a.results().model()->rowCount(), files);
}

TEST_F(ViewModesTest, TheDividerLandsAtFiftyFourPercentOnce) {
    App& a = start();
    // The window narrowed until the result area is 800 pixels wide.
    for (int i = 0; i < 4 && result_panes(a)->width() != 800; ++i) {
        window->resize(window->width() - (result_panes(a)->width() - 800), window->height());
        QApplication::processEvents();
    }
    ASSERT_EQ(result_panes(a)->width(), 800);
    set_view("list", true);
    QApplication::processEvents();
    QList<int> sizes = result_panes(a)->sizes();
    ASSERT_EQ(sizes.size(), 2);
    // 54% of 800 is 432, the first divider position when the details pane opens.
    EXPECT_EQ(sizes[0], 432);
    // Later the user's position stays, through resizes and closing and reopening the pane.
    result_panes(a)->setSizes({300, 500});
    window->resize(window->width() + 40, window->height());
    QApplication::processEvents();
    EXPECT_LT(result_panes(a)->sizes()[0], 360);
    // Detaching the pane and attaching it again places the divider afresh.
    set_view("list", false);
    set_view("list", true);
    QApplication::processEvents();
    // Closing and reopening the pane recomputes 54% of the current width with integer division.
    EXPECT_EQ(result_panes(a)->sizes()[0], result_panes(a)->width() * 54 / 100);
}

TEST_F(ViewModesTest, ShiftAndCtrlClicksInBothViews) {
    App& a = start();
    ViewModes& views = a.view_modes();
    ResultsModel& model = *a.results().model();
    // Ctrl on row 1 sets the anchor, and Shift to 3 selects 1 to 3. Shift to 0 from the same
    // anchor replaces that with 0 and 1. Ctrl on 4 adds it, a second Ctrl removes it, and a plain
    // click leaves only 2.
    views.select_tile(model.index(1, 0), Qt::ControlModifier);
    views.select_tile(model.index(3, 0), Qt::ShiftModifier);
    EXPECT_EQ(selected_rows(), (std::set<int>{1, 2, 3}));
    views.select_tile(model.index(0, 0), Qt::ShiftModifier);
    EXPECT_EQ(selected_rows(), (std::set<int>{0, 1}));
    views.select_tile(model.index(4, 0), Qt::ControlModifier);
    EXPECT_EQ(selected_rows(), (std::set<int>{0, 1, 4}));
    views.select_tile(model.index(4, 0), Qt::ControlModifier);
    EXPECT_EQ(selected_rows(), (std::set<int>{0, 1}));
    views.select_tile(model.index(2, 0));
    EXPECT_EQ(selected_rows(), std::set<int>{2});

    // Clicks in the table follow the same rules.
    QRect second = table_view(a)->visualRect(model.index(5, COLUMN_NAME));
    QTest::mouseClick(table_view(a)->viewport(), Qt::LeftButton, Qt::ShiftModifier, second.center());
    EXPECT_EQ(selected_rows(), (std::set<int>{2, 3, 4, 5}));

    // And in the mosaic.
    set_view("mosaic", false);
    Mosaic& tiles = *mosaic(a);
    // A plain click anchors tile 0 and Ctrl adds tile 2. Shift with Ctrl on tile 4 then selects 2
    // to 4, ranging from tile 2, and drops tile 0.
    QTest::mouseClick(tiles.viewport(), Qt::LeftButton, {}, tiles.tile_rect(0).center());
    QTest::mouseClick(tiles.viewport(), Qt::LeftButton, Qt::ControlModifier, tiles.tile_rect(2).center());
    EXPECT_EQ(selected_rows(), (std::set<int>{0, 2}));
    QTest::mouseClick(tiles.viewport(), Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, tiles.tile_rect(4).center());
    EXPECT_EQ(selected_rows(), (std::set<int>{2, 3, 4}));

    // Back in the list, the arrow keys move the one selection and anchor the next Shift range.
    set_view("list", false);
    views.select_tile(model.index(1, 0));
    // Down moves from row 1 to 2 and keeps the name column current. The following Shift click on 4
    // ranges from 2, so the key also moved the anchor.
    QTest::keyClick(table_view(a), Qt::Key_Down);
    EXPECT_EQ(selected_rows(), std::set<int>{2});
    EXPECT_EQ(table_view(a)->currentIndex().column(), COLUMN_NAME);
    views.select_tile(model.index(4, 0), Qt::ShiftModifier);
    EXPECT_EQ(selected_rows(), (std::set<int>{2, 3, 4}));
}

TEST_F(ViewModesTest, AWorksFormatFilesOpenUnderTheMosaic) {
    // Groups are enabled in the catalogue before start, so the results show Dune as one work row.
    save_groups_enabled(*catalogue, true);
    combine_dune();
    App& a = start();
    set_view("mosaic", false);
    ViewModes& views = a.view_modes();
    QModelIndex work = row_named("Dune");
    ASSERT_TRUE(work.isValid());
    // Expanding epub shows the two EPUB files under the mosaic, titled with "EPUB ×2", and the
    // work row stays the only selection. Asking for the same format again hides them.
    views.expand_format(work, "epub");
    EXPECT_TRUE(mosaic_files(a)->isVisible());
    EXPECT_EQ(mosaic_files(a)->rows().size(), 2u);
    EXPECT_TRUE(mosaic_files(a)->title().contains(QStringLiteral("EPUB ×2")));
    EXPECT_EQ(selected_rows(), std::set<int>{work.row()});
    views.expand_format(work, "epub");
    EXPECT_FALSE(mosaic_files(a)->isVisible());
    // pdf shows the single PDF. Selecting another row (1 if the work is row 0, otherwise 0) closes
    // the file list.
    views.expand_format(work, "pdf");
    EXPECT_EQ(mosaic_files(a)->rows().size(), 1u);
    views.select_tile(a.results().model()->index(work.row() == 0 ? 1 : 0, 0));
    EXPECT_FALSE(mosaic_files(a)->isVisible());
}

TEST_F(ViewModesTest, DetailsShowMetadataSourcesAndCoversOnlyForBooks) {
    App& a = start();
    set_view("list", true);
    ViewModes& views = a.view_modes();
    // A copy of the dune.epub row, with the title taken from opf and the author from an unknown
    // source. Only the title yields a metadata line, and that line mentions metadata.opf.
    ResultRow row = *a.results().model()->row(row_named("dune.epub"));
    row.title_source = "opf";
    row.author_source = "something else";
    std::vector<Text> lines = views.metadata_lines(row);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].reference().find("metadata.opf"), std::string::npos) << lines[0].reference();

    views.select_tile(row_named("dune.epub"));
    // Selecting a book starts loading its cover, shown by the loading text. After the PDF is
    // selected and the selection cleared, the pane and the summary show their empty prompts.
    EXPECT_EQ(detail_pane(a)->cover_status->text(), QStringLiteral("Chargement de la couverture…"));
    EXPECT_FALSE(full_path(a)->text().isEmpty());
    views.select_tile(row_named("dune.pdf"));
    QModelIndex none;
    table_view(a)->selectionModel()->clearSelection();
    EXPECT_EQ(detail_pane(a)->title->text(), QStringLiteral("Sélectionnez un résultat"));
    EXPECT_EQ(a.view_modes().summary(), QStringLiteral("Sélectionnez un résultat pour afficher son résumé."));

    // Outside the books library no cover is asked for.
    a.state().set_library("movies");
    // With the state switched to the movies library, selecting the same EPUB leaves the cover
    // status empty.
    views.select_tile(row_named("dune.epub"));
    EXPECT_TRUE(detail_pane(a)->cover_status->text().isEmpty());
}

}  // namespace
}  // namespace ombrelis::ui
