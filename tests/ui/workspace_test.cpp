// The workspace: the source tree and its scope, the results list, synchronisation in the window.
// Real catalogues built by the store's own operations, real scans of scripted volumes.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/store/classification.hpp"
#include "core/store/collections.hpp"
#include "core/store/roots.hpp"
#include "core/store/scan.hpp"
#include "core/store/word_index.hpp"
#include "core/store/works.hpp"
#include "support/catalogue_world.hpp"
#include "support/epub_builder.hpp"
#include "support/ui/app_test.hpp"
#include "ui/app/app.hpp"
#include "ui/app/results.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/app/source_tree_model.hpp"
#include "ui/app/startup.hpp"
#include "ui/app/sync.hpp"
#include "ui/dialogs.hpp"
#include "ui/home.hpp"
#include "ui/localized.hpp"
#include "ui/mosaic.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {
namespace {

namespace t = ombrelis::testing;
namespace fs = std::filesystem;

QString fr(const Message& m) { return QString::fromStdString(m.localized("fr")); }

class Workspace : public t::AppTest<t::DriveTest> {
protected:
    std::int64_t books = 0;
    std::int64_t root = 0;

    void SetUp() override {
        AppTest::SetUp();
        for (const char* file : {"Maison/a/b/notes.txt", "Maison/x/film.mkv", "Maison/top.odt"})
            t::write_file(disk / file, "contents of " + std::string(file));
        t::write_book(disk / "Maison/a/b/c/dune.epub", "Dune", "Frank Herbert");
        t::CataloguedFolder maison = t::catalogue_folder(*catalogue, "Maison", "books", drive / "Maison", fake);
        books = maison.collection;
        root = maison.root;
    }
    std::string folder_id(const std::string& relative) { return "folder-" + std::to_string(root) + "-" + relative; }
    void open_folders(const std::vector<std::string>& ids) {
        for (const std::string& id : ids) app->sources().model().load_children(app->sources().model().find(id));
    }
    QStringList names() {
        QStringList out;
        ResultsModel& model = *app->results().model();
        for (int r = 0; r < model.rowCount(); ++r) out << model.index(r, COLUMN_NAME).data().toString();
        return out;
    }
    std::set<std::string> selected_names() {
        std::set<std::string> out;
        for (const QModelIndex& index : table_view(*app)->selectionModel()->selectedRows(0))
            out.insert(app->results().model()->row(index)->name);
        return out;
    }
    void wait_for_scan() {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !app->state().scanning(); }, 20000));
    }
};

TEST_F(Workspace, TreeHoldsEveryNodeKindAndLoadsFolderLevelsOnDemand) {
    change_tag(*catalogue, "books", "Science-fiction");
    create_collection(*catalogue, "Vide", "books");
    App& a = start();
    SourceTreeModel& model = a.sources().model();

    std::vector<std::string> top;
    for (int r = 0; r < model.rowCount(); ++r) top.push_back(model.node(model.index(r, 0))->id);
    std::int64_t vide = a.sources().collections().at(1).id;
    EXPECT_EQ(top, (std::vector<std::string>{"all", "favorites", "shelves", "collection-" + std::to_string(books),
                                             "collection-" + std::to_string(vide)}));
    QModelIndex shelves = model.find("shelves");
    ASSERT_EQ(model.rowCount(shelves), 3);
    EXPECT_EQ(model.node(model.index(0, 0, shelves))->id, "new");
    EXPECT_EQ(model.node(model.index(1, 0, shelves))->id, "modified");
    EXPECT_EQ(model.index(2, 0, shelves).data().toString(), QStringLiteral("Science-fiction"));
    EXPECT_TRUE(tree_view(a)->isExpanded(shelves));
    EXPECT_EQ(model.index(0, 0, shelves).data(Qt::ForegroundRole).value<QBrush>().color(), TEAL.color());
    EXPECT_EQ(model.find("all").data().toString(), fr(msg("tous_les_livres")));
    EXPECT_TRUE(tree_view(a)->selectionModel()->isSelected(model.find("all")));

    // The source folder shows its path and state; its level is read when opened.
    QModelIndex source = model.find("root-" + std::to_string(root));
    EXPECT_EQ(source.data().toString().toStdString(),
              (drive / "Maison").string() + " · " + msg("disponible").localized("fr"));
    EXPECT_TRUE(model.hasChildren(source));
    EXPECT_TRUE(model.canFetchMore(source));
    EXPECT_EQ(model.rowCount(source), 0);
    tree_view(a)->expand(model.find("collection-" + std::to_string(books)));
    tree_view(a)->expand(source);
    ASSERT_EQ(model.rowCount(source), 2);
    EXPECT_EQ(model.index(0, 0, source).data().toString(), QStringLiteral("a"));
    QModelIndex x = model.index(1, 0, source);
    EXPECT_TRUE(model.hasChildren(x));
    tree_view(a)->expand(x);
    // A folder without subfolders loses its expander once opened.
    EXPECT_FALSE(model.hasChildren(x));
    EXPECT_FALSE(model.canFetchMore(x));

    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Tags refresh in place: renamed, added, removed; the selected one stays selected.
    std::int64_t sf = tags(*catalogue, "books").at(0).id;
    select_node("tag-" + std::to_string(sf));
    QPersistentModelIndex kept = model.find("tag-" + std::to_string(sf));
    change_tag(*catalogue, "books", "Anticipation", sf);
    change_tag(*catalogue, "books", "Polar");
    a.sources().load_shelves();
    ASSERT_EQ(model.rowCount(shelves), 4);
    EXPECT_EQ(model.index(2, 0, shelves).data().toString(), QStringLiteral("Anticipation"));
    EXPECT_EQ(model.index(3, 0, shelves).data().toString(), QStringLiteral("Polar"));
    EXPECT_TRUE(kept.isValid());
    EXPECT_TRUE(tree_view(a)->selectionModel()->isSelected(kept));
    delete_tag(*catalogue, "books", sf);
    a.sources().load_shelves();
    EXPECT_EQ(model.rowCount(shelves), 3);

    // Every language repaints the fixed nodes in place.
    ui::locale().change("en");
    EXPECT_EQ(model.find("favorites").data().toString(), QString::fromStdString(msg("favoris").localized("en")));
}

TEST_F(Workspace, EachNodeKindGivesItsScopeTitleAndSearchParameters) {
    std::int64_t tag = *change_tag(*catalogue, "books", "SF");
    App& a = start();
    open_folders({"root-" + std::to_string(root), folder_id("a"), folder_id("a\\b")});
    struct Case {
        std::string node;
        bool collection;
        std::optional<FolderScope> scope;
        std::optional<Shelf> shelf;
        bool locations;
        QString title;
    };
    QString library = fr(msg("livres"));
    QString state = fr(msg("disponible"));
    const Case cases[] = {
        {"all", false, std::nullopt, std::nullopt, false, fr(msg("tous_les_livres"))},
        {"shelves", false, std::nullopt, std::nullopt, false, fr(msg("tous_les_livres"))},
        {"favorites", false, std::nullopt, Shelf(std::string("favorites")), false, library + QStringLiteral(" › ") + fr(msg("favoris"))},
        {"tag-" + std::to_string(tag), false, std::nullopt, Shelf(tag), false, library + QStringLiteral(" › SF")},
        {"new", false, std::nullopt, std::nullopt, true, library + QStringLiteral(" › ") + fr(msg("nouveautes"))},
        {"modified", false, std::nullopt, std::nullopt, true, library + QStringLiteral(" › ") + fr(msg("modifies"))},
        {"collection-" + std::to_string(books), true, std::nullopt, std::nullopt, false, library + QStringLiteral(" › Maison")},
        {"root-" + std::to_string(root), true, FolderScope{root, ""}, std::nullopt, false,
         library + QStringLiteral(" › Maison · ") + state},
        {folder_id("a\\b\\c"), true, FolderScope{root, "a\\b\\c"}, std::nullopt, false,
         library + QStringLiteral(" › c · ") + state},
    };
    for (const Case& c : cases) {
        select_node(c.node);
        SourceTree& s = a.sources();
        EXPECT_EQ(s.collection_id().has_value(), c.collection) << c.node;
        if (c.collection) {
            EXPECT_EQ(*s.collection_id(), books);
        }
        EXPECT_EQ(s.filter_library(), c.collection ? std::nullopt : std::optional<std::string>("books")) << c.node;
        EXPECT_EQ(s.scope(), c.scope) << c.node;
        EXPECT_EQ(s.personal_shelf(), c.shelf) << c.node;
        // The change shelves restrict to the last scan's files: none yet.
        EXPECT_EQ(s.change_locations(), c.locations ? std::optional<std::set<FileLocation>>(std::set<FileLocation>())
                                                    : std::nullopt)
            << c.node;
        EXPECT_EQ(scope_label(a)->text(), c.title) << c.node;
    }
    // The context line walks down the folder: library, collection, source folder, a, b, c.
    EXPECT_TRUE(context_label(a)->text().startsWith(QStringLiteral("%1 › Maison › Maison › a › b › c  ·  ").arg(library)))
        << context_label(a)->text().toStdString();
    EXPECT_EQ(names(), QStringList{QStringLiteral("dune.epub")});

    // An empty change shelf says so.
    select_node("new");
    EXPECT_EQ(page_label(a)->text(), fr(msg("aucun_resultat_dans_ce_rayon")));
    select_node("favorites");
    EXPECT_EQ(page_label(a)->text(), fr(msg("aucun_favori_correspondant")));

    // Shift+F10 opens the tree's menu at the selected node, from the keyboard.
    std::vector<ContextRequest> asked;
    a.sources().set_context_menu([&](const ContextRequest& r) { asked.push_back(r); });
    tree_view(a)->setFocus();
    QTest::keyClick(tree_view(a), Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].from_keyboard);
    EXPECT_EQ(asked[0].point.x(), 8);
    EXPECT_EQ(tree_view(a)->indexAt(asked[0].point), a.sources().model().find("favorites"));
    tree_view(a)->selectionModel()->clear();
    tree_view(a)->setCurrentIndex(QModelIndex());
    QTest::keyClick(tree_view(a), Qt::Key_Menu);
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(Workspace, RefreshKeepsTheScopeOrFallsBackToWhatStillExists) {
    std::int64_t tag = *change_tag(*catalogue, "books", "SF");
    App& a = start();
    open_folders({"root-" + std::to_string(root), folder_id("a"), folder_id("a\\b")});
    select_node(folder_id("a\\b\\c"));
    a.sources().load_roots(true);
    EXPECT_EQ(a.sources().scope(), (FolderScope{root, "a\\b\\c"}));
    EXPECT_TRUE(tree_view(a)->isExpanded(a.sources().model().find(folder_id("a\\b"))));

    // The folder goes away: the deepest ancestor still there is selected.
    fs::remove_all(disk / "Maison/a/b/c");
    synchronize(*catalogue, books, std::nullopt, nullptr, fake);
    a.sources().load_roots(true);
    EXPECT_EQ(a.sources().scope(), (FolderScope{root, "a\\b"}));

    // A kept shelf comes back; a deleted tag falls back to the whole library.
    select_node("tag-" + std::to_string(tag));
    a.sources().load_collections(std::nullopt, true);
    EXPECT_EQ(a.sources().shelf(), Shelf(tag));
    delete_tag(*catalogue, "books", tag);
    a.sources().load_collections(std::nullopt, true);
    EXPECT_EQ(a.sources().shelf(), std::nullopt);
    EXPECT_EQ(a.sources().selected_node()->id, "all");
}

TEST_F(Workspace, PagesOfTwoHundredSortingAndSelectionKeptAcrossRefreshes) {
    for (int i = 0; i < 450; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Maison/many/f%03d.txt", i);
        t::write_file(disk / name, std::string(std::size_t(i % 7), 'x'));
    }
    synchronize(*catalogue, books, std::nullopt, nullptr, fake);
    App& a = start();
    QAbstractItemModelTester tester(a.results().model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    Results& r = a.results();
    EXPECT_EQ(r.model()->rowCount(), PAGE_SIZE);
    EXPECT_TRUE(next_button(a)->isEnabled());
    EXPECT_FALSE(previous_button(a)->isEnabled());
    EXPECT_TRUE(context_label(a)->text().endsWith(fr(msg("results_on_page", {{"results", plural("results_count", 200)}, {"page", 1}}))))
        << context_label(a)->text().toStdString();
    next_button(a)->click();
    next_button(a)->click();
    settle();
    EXPECT_EQ(r.page(), 2);
    EXPECT_EQ(r.model()->rowCount(), 454 - 400);
    EXPECT_FALSE(next_button(a)->isEnabled());
    EXPECT_EQ(page_label(a)->text(), fr(msg("page", {{"page", 3}})));

    // A narrower query leaves page 3 empty: back to the last page that has rows.
    search_entry(a)->setText(QStringLiteral("f4"));
    r.refresh_results(false);
    settle();
    EXPECT_EQ(r.page(), 0);
    EXPECT_EQ(r.model()->rowCount(), 50);

    // Heading clicks: ascending first, then descending.
    search_entry(a)->setText(QString());
    r.refresh_results();
    settle();
    QHeaderView* header = table_view(a)->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(COLUMN_SIZE) + 10, header->height() / 2));
    EXPECT_EQ(a.state().sort(), (std::pair<std::string, bool>{"taille", false}));
    EXPECT_EQ(r.model()->headerData(COLUMN_SIZE, Qt::Horizontal).toString(), fr(msg("taille_o")) + QStringLiteral(" ▲"));
    r.sort_by("taille");
    EXPECT_EQ(r.model()->headerData(COLUMN_SIZE, Qt::Horizontal).toString(), fr(msg("taille_o")) + QStringLiteral(" ▼"));
    EXPECT_EQ(r.model()->headerData(COLUMN_NAME, Qt::Horizontal).toString(), fr(msg("nom")));
    r.set_sort("nom", false);
    settle();

    // The selection and focus survive a refresh of the same library, not a change of library.
    QModelIndex second = r.model()->index(1, 0), third = r.model()->index(2, 0);
    table_view(a)->selectionModel()->select(QItemSelection(second, second.siblingAtColumn(COLUMN_PATH)),
                                      QItemSelectionModel::Select);
    table_view(a)->selectionModel()->setCurrentIndex(third, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    std::set<std::string> before = selected_names();
    ASSERT_EQ(before.size(), 2u);
    std::string focused = r.selected_file()->name;
    r.refresh_results(false);
    settle();
    EXPECT_EQ(selected_names(), before);
    EXPECT_EQ(r.selected_file()->name, focused);
    a.results().move_page(1);
    settle();
    EXPECT_TRUE(selected_names().empty());
    a.results().move_page(-1);
    settle();
    a.state().set_library("movies");
    a.sources().load_collections();
    settle();
    EXPECT_TRUE(selected_names().empty());
}

TEST_F(Workspace, TypingRunsOneSearchAfterThePause) {
    App& a = start();
    int before = a.results().searches();
    for (QChar c : QStringLiteral("dune.")) QTest::keyClick(search_entry(a), c.toLatin1());
    EXPECT_EQ(a.results().searches(), before);
    EXPECT_TRUE(QTest::qWaitFor([&] { return a.results().searches() > before; }, 2000));
    QTest::qWait(SEARCH_DELAY_MS * 2);
    settle();
    EXPECT_EQ(a.results().searches(), before + 1);
    EXPECT_EQ(names(), QStringList{QStringLiteral("dune.epub")});
    // Quotes, percent signs, backslashes and any script are plain text.
    for (const char* query : {"\"'%_\\", "ドゥーン", "100%"}) {
        search_entry(a)->setText(QString::fromUtf8(query));
        a.results().refresh_results();
        settle();
        EXPECT_TRUE(names().isEmpty()) << query;
    }
}

// Searches answer from a worker: until the answer the last page stays, and only the newest
// request's answer is shown.
TEST_F(Workspace, TheNewestSearchIsShownAndTheLastPageStaysUntilItComes) {
    App& a = start();
    QStringList whole = names();
    ASSERT_EQ(whole.size(), 4);
    int before = a.results().searches();
    search_entry(a)->setText(QStringLiteral("dune"));
    a.results().refresh_results();
    EXPECT_TRUE(a.results().searching());
    EXPECT_EQ(names(), whole);
    search_entry(a)->setText(QStringLiteral("top"));
    a.results().refresh_results();
    settle();
    EXPECT_FALSE(a.results().searching());
    EXPECT_EQ(a.results().searches(), before + 2);
    EXPECT_EQ(names(), QStringList{QStringLiteral("top.odt")});
    EXPECT_EQ(page_label(a)->text(), fr(msg("page", {{"page", 1}})));
}

// The index of typed words is brought up to date when a synchronisation ends, without waiting for
// a search, and is left alone while a backup or a restore runs.
TEST_F(Workspace, TheIndexOfTypedWordsFollowsScansAndWaitsForCatalogueTasks) {
    App& a = start();
    auto current = [this] { return word_index_current(*catalogue); };
    // The first page's answer had it built.
    ASSERT_TRUE(QTest::qWaitFor(current, 20000));
    auto synchronised = [&] {
        catalogue->connect([&](db::Connection& c) {
            c.execute("UPDATE roots SET revision = revision - 2 WHERE id = ?", {root});
        });
        a.state().set_scanning(true);
        a.state().set_scanning(false);
    };
    a.state().set_archive_running(true);
    synchronised();
    QTest::qWait(300);
    EXPECT_FALSE(current());
    a.state().set_archive_running(false);
    EXPECT_TRUE(QTest::qWaitFor(current, 20000));
    synchronised();
    EXPECT_TRUE(QTest::qWaitFor(current, 20000));
}

TEST_F(Workspace, CellTextsDatesAndStates) {
    App& a = start();
    EXPECT_EQ(Results::date_label(0).size(), std::string("01/01/1970 00:00:00").size());
    // The seconds are the floor: a nanosecond before a whole second belongs to the one before.
    std::string before_1970 = Results::date_label(-2 * 86'400'000'000'000 - 1);
    EXPECT_EQ(before_1970.substr(6, 4), "1969");
#ifdef _WIN32
    // Windows has no local time before 1970: the date shows in UTC, and says so.
    EXPECT_EQ(before_1970, "29/12/1969 23:59:59 UTC");
#endif
    ResultRow row;
    row.name = "dune.epub";
    row.extension = "epub";
    row.size = 1234;
    row.state = "available";
    row.root_state = "offline";
    row.volume = volume;
    row.volume_path = "maison\\dune.epub";
    std::vector<Value> cells = a.results().result_values(row);
    ASSERT_EQ(cells.size(), std::size_t(RESULT_COLUMNS - 1));
    EXPECT_EQ(cells[COLUMN_EXTENSION - 1].text("fr"), "epub");
    EXPECT_EQ(cells[COLUMN_SIZE - 1].text("fr"), "1234");
    // An offline source reads as offline whatever the file's last state.
    EXPECT_EQ(cells[COLUMN_STATE - 1].text("en"), msg("hors_ligne").localized("en"));
    // Badges appear only in the library of the last comparing scan.
    a.state().set_changes("books", {{"new", {row.location()}}});
    row.root_state = "available";
    EXPECT_EQ(a.results().annotated_state(row).render("fr"), msg("nouveau").localized("fr") + " · " + msg("disponible").localized("fr"));
    a.state().set_changes("books", {{"new", {row.location()}}, {"modified", {row.location()}}});
    EXPECT_EQ(a.results().change_badge(row).render("fr"), msg("modifie").localized("fr"));
    row.state = "missing";
    EXPECT_EQ(a.results().change_badge(row).render("fr"), "");
    a.state().set_library("movies");
    row.state = "available";
    EXPECT_EQ(a.results().change_badge(row).render("fr"), "");
}

TEST_F(Workspace, ColumnWidthsAreStoredAndHeadingsNeverCut) {
    App& a = start();
    QHeaderView* header = table_view(a)->header();
    // The expander column shows while works are grouped in books.
    a.state().set_grouped_books(true);
    a.results().refresh_results();
    settle();
    EXPECT_FALSE(table_view(a)->isColumnHidden(COLUMN_TREE));
    EXPECT_FALSE(table_view(a)->isColumnHidden(COLUMN_PATH));
    EXPECT_EQ(header->sectionSize(COLUMN_TREE), EXPANDER_WIDTH);
    std::map<std::string, int> before = a.results().result_widths();
    header->resizeSection(COLUMN_COLLECTIONS, 300);
    a.results().save_column_resize(before);
    EXPECT_EQ(column_widths(*catalogue).at("collections"), 300);

    // During a scan the width waits.
    a.state().set_scanning(true);
    before = a.results().result_widths();
    header->resizeSection(COLUMN_STATE, 250);
    a.results().save_column_resize(before);
    EXPECT_EQ(column_widths(*catalogue).count("state"), 0u);
    a.state().set_scanning(false);
    a.results().flush_column_widths();
    EXPECT_EQ(column_widths(*catalogue).at("state"), 250);

    // A column may not go below its minimum.
    header->resizeSection(COLUMN_EXTENSION, 10);
    EXPECT_EQ(header->sectionSize(COLUMN_EXTENSION), 64);

    // In every language and size, a default-width heading shows whole with its arrow.
    catalogue->connect([](db::Connection& c) { c.execute("DELETE FROM column_widths"); });
    for (const char* language : {"fr", "en", "es"})
        for (int offset : {TEXT_MIN, 0, TEXT_MAX}) {
            a.apply_language(language);
            a.apply_text_offset(offset);
            QFontMetrics metrics(header->font());
            for (int column = COLUMN_NAME; column <= COLUMN_STATE; ++column) {
                QString heading = a.results().model()->headerData(column, Qt::Horizontal).toString();
                heading.remove(QStringLiteral(" ▲")).remove(QStringLiteral(" ▼"));
                int needed = metrics.horizontalAdvance(heading + QStringLiteral(" ▼")) + 11;
                EXPECT_GE(header->sectionSize(column), needed) << language << " " << offset << " " << heading.toStdString();
            }
            EXPECT_EQ(header->sectionSize(COLUMN_TREE), EXPANDER_WIDTH);
        }
    // The fonts belong to the whole process: the next window would start from this size.
    a.apply_text_offset(0);
    a.apply_language("fr");
}

// The width the visible columns take together.
int columns_width(QTreeView* table) {
    int total = 0;
    for (int column = 0; column < table->header()->count(); ++column)
        if (!table->isColumnHidden(column)) total += table->header()->sectionSize(column);
    return total;
}

TEST_F(Workspace, TheNameTakesTheSpareWidthAndAStateIsNeverCut) {
    App& a = start();
    QTreeView* table = table_view(a);
    QHeaderView* header = table->header();
    // Language and fonts are shared by the whole process: an earlier test may have left others.
    a.apply_language("fr");
    a.apply_text_offset(0);
    QApplication::processEvents();
    // At the window's first size the columns fit: no part of the table is out of sight.
    EXPECT_LE(columns_width(table), table->viewport()->width());
    EXPECT_FALSE(table->horizontalScrollBar()->isVisible());

    // Maximised, the name column takes the room; nothing is left empty on the right.
    window->resize(1900, 1000);
    QApplication::processEvents();
    EXPECT_EQ(columns_width(table), table->viewport()->width());
    EXPECT_GT(header->sectionSize(COLUMN_NAME), 235 + 400);

    // The longest state, a change badge and its state, shows whole whatever the stored width,
    // language and size.
    save_column_widths(*catalogue, {{"state", 80}});
    for (const char* language : {"fr", "en", "es"})
        for (int offset : {TEXT_MIN, TEXT_MAX}) {
            a.apply_language(language);
            a.apply_text_offset(offset);
            QFontMetrics cells(table->font());
            for (const char* badge : {"modifie", "nouveau"})
                for (const char* state : {"disponible", "inventaire_partiel", "a_relocaliser", "acces_impossible"}) {
                    QString text = ui::tr(table, join(" · ", {msg(badge), msg(state)}));
                    EXPECT_GE(header->sectionSize(COLUMN_STATE), cells.horizontalAdvance(text) + 8)
                        << language << " " << offset << " " << text.toStdString();
                }
        }
    a.apply_text_offset(0);
    a.apply_language("fr");
}

TEST_F(Workspace, ThePageLabelStaysOnOneLineAndTheTableStaysPut) {
    App& a = start();
    auto* page = named<QLabel>(a, "page_label");
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->wordWrap());
    for (const char* language : {"fr", "en", "es"})
        for (int offset : {TEXT_MIN, TEXT_MAX}) {
            a.apply_language(language);
            a.apply_text_offset(offset);
            QApplication::processEvents();
            std::optional<int> top;
            for (const char* key : {"aucun_resultat_dans_ce_rayon", "aucun_favori_correspondant", "aucun_resultat"}) {
                page->setText(ui::tr(page, msg(key)));
                QApplication::processEvents();
                EXPECT_GE(page->width(), page->fontMetrics().horizontalAdvance(page->text()))
                    << language << " " << offset << " " << key;
                int table_top = table_view(a)->mapTo(window.get(), QPoint(0, 0)).y();
                if (top) {
                    EXPECT_EQ(table_top, *top) << language << " " << offset << " " << key;
                }
                top = table_top;
            }
        }
    a.apply_text_offset(0);
    a.apply_language("fr");
}

TEST_F(Workspace, WorksAreRowsWithTheirFilesAndStayOpenAcrossRefreshes) {
    // dune.epub and top.odt grouped into one work.
    std::vector<FileLocation> files;
    SearchArgs whole_collection;
    whole_collection.collection = books;
    for (const ResultRow& row : search(*catalogue, whole_collection))
        if (row.name == "dune.epub" || row.name == "top.odt") files.push_back(row.location());
    ASSERT_EQ(files.size(), 2u);
    combine_work(*catalogue, "Dune", files, {}, std::nullopt, preview_work(*catalogue, files, {}));
    save_groups_enabled(*catalogue, true);
    App& a = start();
    QAbstractItemModelTester tester(a.results().model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ResultsModel& model = *a.results().model();
    QModelIndex work;
    for (int r = 0; r < model.rowCount(); ++r)
        if (model.row(model.index(r, 0))->is_work()) work = model.index(r, 0);
    ASSERT_TRUE(work.isValid());
    EXPECT_EQ(work.siblingAtColumn(COLUMN_NAME).data().toString(), QStringLiteral("Dune"));
    EXPECT_EQ(work.siblingAtColumn(COLUMN_EXTENSION).data().toString(), QStringLiteral("EPUB · ODT"));
    EXPECT_EQ(work.siblingAtColumn(COLUMN_PATH).data().toString(), QString());
    ASSERT_EQ(model.rowCount(work), 2);
    QModelIndex member = model.index(1, 0, work);
    EXPECT_FALSE(member.siblingAtColumn(COLUMN_PATH).data().toString().isEmpty());

    // A selected member opens its work again after a refresh.
    table_view(a)->selectionModel()->select(member, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    a.results().refresh_results(false);
    settle();
    work = model.find(WorkKey{*model.row(work)->work_id});
    EXPECT_TRUE(table_view(a)->isExpanded(work));
    EXPECT_EQ(selected_names().size(), 1u);
    // Collapsing it unselects the member.
    table_view(a)->collapse(work);
    EXPECT_TRUE(selected_names().empty());
    // An open work stays open.
    table_view(a)->expand(work);
    a.results().refresh_results(false);
    settle();
    EXPECT_TRUE(table_view(a)->isExpanded(model.find(WorkKey{*model.row(work)->work_id})));
    // Outside books there is no grouping: no expander column, no path column.
    a.state().set_library("movies");
    a.sources().load_collections();
    settle();
    EXPECT_TRUE(table_view(a)->isColumnHidden(COLUMN_TREE));
    EXPECT_TRUE(table_view(a)->isColumnHidden(COLUMN_PATH));
}

TEST_F(Workspace, TheExpanderColumnIsNarrowAtEveryStartingSize) {
    save_groups_enabled(*catalogue, true);
    for (int offset : {TEXT_MAX, TEXT_MIN}) {
        save_text_offset(*catalogue, offset);
        App& a = start();
        EXPECT_FALSE(table_view(a)->isColumnHidden(COLUMN_TREE));
        EXPECT_EQ(table_view(a)->header()->sectionSize(COLUMN_TREE), EXPANDER_WIDTH) << offset;
        app.reset();
        window.reset();
    }
}

TEST_F(Workspace, ScanRunsOnAWorkerWhileTheWindowStaysUsable) {
    App& a = start();
    // A second source folder with more files, so the scan reports two folders.
    for (int i = 0; i < 30; ++i) t::write_file(disk / ("Bureau/doc" + std::to_string(i) + ".txt"), "text");
    add_root(*catalogue, books, drive / "Bureau", fake);
    a.sources().load_collections(books, false);
    a.sync().start_scan(books);
    EXPECT_TRUE(a.state().scanning());
    EXPECT_TRUE(a.busy());
    ASSERT_TRUE(a.sync().scan_window());
    EXPECT_TRUE(a.sync().scan_window()->isVisible());
    // Above the main window, shown without activation: the keyboard stays in the main window.
    EXPECT_EQ(a.sync().scan_window()->windowHandle()->transientParent(), window->windowHandle());
    EXPECT_TRUE(a.sync().scan_window()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(error_button(a)->isEnabled());
    // Refused while busy: a second scan, a text-size change.
    a.sync().start_scan(books);
    a.change_text_size(1);
    EXPECT_EQ(a.state().text_offset(), 0);
    // The scan window refuses to close.
    a.sync().scan_window()->close();
    EXPECT_TRUE(a.sync().scan_window()->isVisible());
    // Searching goes on meanwhile.
    search_entry(a)->setText(QStringLiteral("dune"));
    a.results().refresh_results();
    settle();
    EXPECT_EQ(names(), QStringList{QStringLiteral("dune.epub")});
    wait_for_scan();
    EXPECT_FALSE(a.busy());
    QTest::qWait(10);
    EXPECT_FALSE(a.sync().scan_window());
    EXPECT_TRUE(status_label(a)->text().startsWith(fr(msg("scan_done", {{"added", plural("scan_added", 30)},
                                                                      {"changed", plural("scan_changed", 0)},
                                                                      {"missing", plural("scan_missing", 0)},
                                                                      {"errors", plural("scan_errors", 0)}}))))
        << status_label(a)->text().toStdString();
    // The first scan of the new folder does not compare; the next one does and fills the shelves.
    t::write_epub(disk / "Maison/nouveau.epub");
    t::write_file(disk / "Maison/top.odt", "changed contents, longer");
    search_entry(a)->clear();
    a.sync().start_scan(books);
    wait_for_scan();
    EXPECT_EQ(a.state().change_library(), std::optional<std::string>("books"));
    select_node("new");
    EXPECT_EQ(names(), QStringList{QStringLiteral("nouveau.epub")});
    EXPECT_EQ(a.results().model()->index(0, COLUMN_STATE).data().toString(),
              fr(msg("nouveau")) + QStringLiteral(" · ") + fr(msg("disponible")));
    select_node("modified");
    EXPECT_EQ(names(), QStringList{QStringLiteral("top.odt")});
    // The tree was reloaded keeping the scope.
    EXPECT_EQ(a.sources().selected_node()->id, "modified");
    // In another library the change shelves are empty.
    a.state().set_library("movies");
    a.sources().load_collections();
    select_node("new");
    EXPECT_TRUE(names().isEmpty());
}

TEST_F(Workspace, AFailedScanKeepsItsErrorForTheErrorWindow) {
    App& a = start();
    {
        // Another instance writes: the scan fails at once.
        ByteLock held = catalogue->write_lock();
        a.sync().start_scan(books);
        wait_for_scan();
    }
    EXPECT_EQ(status_label(a)->text(), fr(msg("synchronisation_interrompue")));
    ASSERT_EQ(a.sync().errors().size(), 1u);
    EXPECT_EQ(a.sync().errors()[0].reference(), msg("catalogue_occupe_attendez_la_fin_de_loperation").french());
    EXPECT_TRUE(error_button(a)->isEnabled());
    error_button(a)->click();
    auto windows = window->findChildren<ReadOnlyText*>();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->value().render("fr"), msg("catalogue_occupe_attendez_la_fin_de_loperation").french());
    // Kept above the main window; Escape closes it.
    QPointer<QWidget> errors = windows[0]->window();
    EXPECT_EQ(errors->windowHandle()->transientParent(), window->windowHandle());
    QTest::keyClick(windows[0], Qt::Key_Escape);
    EXPECT_TRUE(!errors || !errors->isVisible());
    // A scan without errors disables the button again.
    a.sync().start_scan(books);
    EXPECT_FALSE(error_button(a)->isEnabled());
    wait_for_scan();
    EXPECT_FALSE(error_button(a)->isEnabled());
    // A collection without source folders is not synchronised.
    std::int64_t empty = create_collection(*catalogue, "Vide", "books");
    a.sources().load_collections();
    a.sync().synchronize(empty);
    EXPECT_FALSE(a.state().scanning());
}

TEST_F(Workspace, OnAShortWindowTheBannerGivesItsHeightToARowOfTiles) {
    save_results_view(*catalogue, "mosaic", false);
    for (int offset : {TEXT_MAX, TEXT_MIN}) {
        save_text_offset(*catalogue, offset);
        App& a = start();
        a.enter_library("books");
        Mosaic* tiles = mosaic(a);
        ASSERT_NE(tiles, nullptr);
        QWidget* strip = banner(a)->parentWidget();
        int row = tiles->row_height() + GAP;
        window->resize(window->minimumSize());
        EXPECT_TRUE(QTest::qWaitFor([&] { return strip->isHidden(); }, 2000)) << offset;
        QTest::qWait(50);
        // With the strip the tiles were squeezed to less than half a row at the largest text.
        EXPECT_GE(mosaic(a)->height(), row * 3 / 4) << offset;
        window->resize(1130, 680);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !strip->isHidden(); }, 2000)) << offset;
        EXPECT_GE(mosaic(a)->height(), row) << offset;
        // The unclassified library has no banner whatever the height.
        a.enter_library(UNCLASSIFIED);
        QTest::qWait(50);
        EXPECT_TRUE(strip->isHidden()) << offset;
        app.reset();
        window.reset();
    }
}

TEST_F(Workspace, ASelectedNodeKeepsItsExpander) {
    App& a = start();
    QModelIndex index = a.sources().model().find("collection-" + std::to_string(books));
    ASSERT_TRUE(tree_view(a)->model()->hasChildren(index));
    tree_view(a)->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    for (bool open : {false, true}) {
        tree_view(a)->setExpanded(index, open);
        QApplication::processEvents();
        QImage shot = tree_view(a)->viewport()->grab().toImage();
        QRect row = tree_view(a)->visualRect(index);
        int indent = tree_view(a)->indentation();
        // The branch cell left of the name, inside the selection's borders: more than a plain fill.
        QRect cell(row.left() - indent, row.top() + 2, indent, row.height() - 4);
        int marks = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = std::max(0, cell.left()); x <= cell.right(); ++x)
                if (QColor(shot.pixel(x, y)) != SELECTED) ++marks;
        EXPECT_GT(marks, 4) << open;
    }
}

TEST_F(Workspace, ControlsHaveAccessibleNames) {
    App& a = start();
    for (QWidget* w : std::initializer_list<QWidget*>{search_entry(a), tree_view(a), table_view(a), full_path(a)})
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    ui::locale().change("en");
    EXPECT_EQ(search_entry(a)->accessibleName(), QString::fromStdString(msg("rechercher").localized("en")));
    a.show_home();
    EXPECT_EQ(home_screen(a)->buttons.at("books")->accessibleName(), QString::fromStdString(msg("livres").localized("en")));
    EXPECT_EQ(unspaced(QStringLiteral("N I G H T   A R C H I V E S")), QStringLiteral("NIGHT ARCHIVES"));
}

}  // namespace
}  // namespace ombrelis::ui
