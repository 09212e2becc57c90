// The duplicate window over real trees catalogued by real scans: a check run to its groups, the
// summary and the issues, the row menu, cancelling and closing while the worker runs, a check
// refused because the catalogue is busy.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/store/collections.hpp"
#include "core/store/scan.hpp"
#include "core/text.hpp"
#include "support/catalogue_world.hpp"
#include "support/ui/app_test.hpp"
#include "ui/app/app.hpp"
#include "ui/app/duplicate_model.hpp"
#include "ui/app/duplicate_window.hpp"
#include "ui/app/menus.hpp"
#include "ui/app/row_menus.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/app/source_tree_model.hpp"
#include "ui/app/startup.hpp"
#include "ui/dialogs.hpp"
#include "ui/localized.hpp"
#include "ui/night.hpp"
#include "ui/night_menu.hpp"

namespace ombrelis::ui {
namespace {

namespace t = ombrelis::testing;
namespace fs = std::filesystem;

QString fr(const Message& m) { return QString::fromStdString(m.localized("fr")); }
std::string key_of(const Label* label) { return label->source() ? label->source()->key() : std::string(); }

// A child of the window by its object name (absent: the test fails and gets null).
template <class Widget>
Widget* child(QWidget* window, const char* name) {
    auto* found = window->findChild<Widget*>(QLatin1String(name));
    EXPECT_TRUE(found) << name;
    return found;
}
DuplicateModel* model_of(QWidget* window) {
    QTreeView* table = child<QTreeView>(window, "table");
    return table ? static_cast<DuplicateModel*>(table->model()) : nullptr;
}

TEST(DuplicateTexts, ExtensionLineFollowsTheFilter) {
    t::load_project_messages();
    struct Case {
        ExtensionCriterion filter;
        std::string french;
    };
    const Case cases[] = {
        {std::monostate{}, "Toutes les extensions"},
        {std::vector<std::string>{}, "Aucune extension"},
        {std::vector<std::string>{"pdf", "epub"}, ".epub, .pdf"},
        {std::vector<std::string>{"txt", ""}, "Sans extension, .txt"},
        {std::string("mkv"), ".mkv"},
    };
    for (const Case& c : cases) EXPECT_EQ(extensions_text(c.filter).localized("fr"), c.french);
}

TEST(DuplicateTexts, SummaryCountsGroupsFilesAndEveryIssueCategoryInOrder) {
    t::load_project_messages();
    Result result;
    Copy copy;
    result.groups = {{copy, copy, copy}, {copy, copy}};
    Issue gone{CandidateRow{}, "missing", msg("le_fichier_a_change_pendant_la_verification")};
    Issue changed{CandidateRow{}, "changed", msg("le_fichier_a_change_pendant_la_verification")};
    result.issues = {gone, changed, changed};
    EXPECT_EQ(duplicates_summary(result).localized("en"),
              "2 duplicate groups · 5 files involved · Offline: 0 · Missing: 1 · Unreadable: 0 · Changed during the check: 2");
    EXPECT_EQ(duplicates_summary(Result{}).localized("en"),
              "0 duplicate groups · 0 files involved · Offline: 0 · Missing: 0 · Unreadable: 0 · Changed during the check: 0");
}

class DuplicateWindowTest : public t::AppTest<t::CatalogueTest> {
protected:
    fs::path home = dir / "Maison";
    std::int64_t books = 0;

    void SetUp() override {
        AppTest::SetUp();
        // Three identical files, an identical pair, two files of their size that differ, and
        // files of sizes of their own.
        for (const char* name : {"b/Trois.txt", "a/trois.txt", "c/d/Trois-copie.txt"})
            t::write_file(home / name, std::string(3000, 'x'));
        for (const char* name : {"a/deux.epub", "b/deux.epub"}) t::write_file(home / name, std::string(5000, 'y'));
        t::write_file(home / "a/autre.txt", std::string(2999, 'x') + "z");
        t::write_file(home / "b/autre.txt", std::string(2999, 'x') + "w");
        for (int i = 0; i < 200; ++i) t::write_file(home / ("seul/" + std::to_string(i) + ".txt"), std::string(std::size_t(6000 + i), 's'));
        books = t::catalogue_folder(*catalogue, "Maison", "books", home).collection;
    }
    App& start() {
        AppTest::start();
        select_node("collection-" + std::to_string(books));
        return *app;
    }
    DuplicateWindow* open() {
        app->open_duplicates();
        return qobject_cast<DuplicateWindow*>(app->duplicate_window());
    }
    bool search_entry_enabled() {
        NightMenu* menu = app->menus().search_menu();
        return menu->enabled(menu->index("rechercher_les_doublons"));
    }
    static void wait_for_end(DuplicateWindow* window) {
        // A guard against a hang only: under Wine on a busy machine the check takes a minute.
        ASSERT_TRUE(QTest::qWaitFor([window] { return !window->running(); }, 180000));
    }
    static QStringList column(const DuplicateModel& model, const QModelIndex& group, int column) {
        QStringList out;
        for (int r = 0; r < model.rowCount(group); ++r) out << model.index(r, column, group).data().toString();
        return out;
    }
};

TEST_F(DuplicateWindowTest, CheckRunsToItsGroupsSummaryIssuesAndRowMenu) {
    // A file catalogued and then deleted becomes a "missing" issue.
    fs::remove(home / "seul/7.txt");
    start();
    EXPECT_TRUE(search_entry_enabled());
    QPointer<DuplicateWindow> dup = open();
    ASSERT_TRUE(dup);
    QAbstractItemModelTester tester(model_of(dup), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_TRUE(app->busy());
    EXPECT_FALSE(search_entry_enabled());
    EXPECT_EQ(dup->title(), QStringLiteral("Doublons exacts"));
    EXPECT_EQ(dup->size(), QSize(1120, 580));
    EXPECT_EQ(dup->minimumSize(), QSize(760, 400));
    EXPECT_EQ(child<Label>(dup, "scope")->text(), fr(msg("duplicates_scope", {{"scope", app->sources().scope_heading().value()}})));
    EXPECT_EQ(child<Label>(dup, "extensions")->text(), QStringLiteral("Extensions\u00a0: Toutes les extensions"));
    EXPECT_TRUE(child<QPushButton>(dup, "cancel")->isEnabled());
    // Another open while it is open does nothing.
    app->open_duplicates();
    EXPECT_EQ(app->duplicate_window(), dup.data());
    // Kept above the main window, whose input it holds back itself: no Qt modality, which would
    // also drop the window manager's close request to the main window.
    EXPECT_EQ(dup->windowType(), Qt::Dialog);
    EXPECT_EQ(dup->windowHandle()->transientParent(), window->windowHandle());
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
    QTest::keyClicks(search_entry(*app), QStringLiteral("dune"));
    EXPECT_TRUE(search_entry(*app)->text().isEmpty());

    wait_for_end(dup);
    EXPECT_EQ(key_of(child<Label>(dup, "status")), "duplicate_finished");
    EXPECT_TRUE(child<Label>(dup, "status")->text().startsWith(fr(msg("verification_incomplete_2"))));
    EXPECT_TRUE(child<QProgressBar>(dup, "progress")->isHidden());
    EXPECT_FALSE(child<QPushButton>(dup, "cancel")->isEnabled());
    EXPECT_EQ(child<Label>(dup, "summary")->text().toStdString(),
              "2 groupes de doublons · 5 fichiers concernés · Hors ligne\u00a0: 0 · Absents\u00a0: 1 · Illisibles\u00a0: 0 · "
              "Modifiés pendant la vérification\u00a0: 0");

    // Groups ordered by their first name under case folding, copies likewise, all expanded.
    DuplicateModel& model = *model_of(dup);
    QTreeView* table = child<QTreeView>(dup, "table");
    ASSERT_EQ(model.rowCount(), 2);
    QModelIndex pair = model.index(0, 0), triple = model.index(1, 0);
    EXPECT_EQ(pair.data().toString(), QStringLiteral("2 copies identiques — deux.epub"));
    EXPECT_EQ(triple.data().toString(), QStringLiteral("3 copies identiques — Trois-copie.txt"));
    // Folded, the hyphen sorts before the dot; equal folded names go by their full path.
    EXPECT_EQ(column(model, triple, DUPLICATE_TREE), (QStringList{QStringLiteral("Trois-copie.txt"), QStringLiteral("trois.txt"), QStringLiteral("Trois.txt")}));
    EXPECT_EQ(column(model, triple, DUPLICATE_SIZE), QStringList(3, QStringLiteral("3000")));
    EXPECT_EQ(column(model, triple, DUPLICATE_COLLECTIONS), QStringList(3, QStringLiteral("Maison")));
    QString first_path = QString::fromStdString(path_utf8(home / "a" / "deux.epub"));
    EXPECT_EQ(model.index(0, DUPLICATE_PATH, pair).data().toString(), first_path);
    EXPECT_TRUE(table->isExpanded(pair));
    EXPECT_TRUE(table->isExpanded(triple));
    EXPECT_TRUE(table->isFirstColumnSpanned(1, {}));
    EXPECT_TRUE(model.index(0, 0).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(model.index(0, 0, pair).data(Qt::FontRole).isValid());
    EXPECT_GE(table->header()->sectionSize(DUPLICATE_PATH), 500);
    EXPECT_EQ(table->header()->sectionSize(DUPLICATE_TREE), 300);

    // Selecting a copy shows its path; a group line empties the field.
    table->setCurrentIndex(model.index(0, 0, pair));
    EXPECT_EQ(child<QLineEdit>(dup, "path")->text(), first_path);
    table->setCurrentIndex(triple);
    EXPECT_TRUE(child<QLineEdit>(dup, "path")->text().isEmpty());

    // The row menu: nothing over a group line; the two file actions over a copy.
    Q_EMIT table->customContextMenuRequested(table->visualRect(triple).center());
    EXPECT_FALSE(dup->row_menu());
    Q_EMIT table->customContextMenuRequested(table->visualRect(model.index(0, 1, pair)).center());
    ASSERT_TRUE(dup->row_menu());
    auto* menu = qobject_cast<NightMenu*>(dup->row_menu());
    ASSERT_TRUE(menu);
    // The books library, yet only the file actions.
    ASSERT_EQ(menu->size(), 2);
    EXPECT_EQ(menu->label(0).message()->key(), "copier_le_chemin");
    EXPECT_EQ(menu->label(1).message()->key(), SHOW_IN_FILE_MANAGER);
    menu->invoke(0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), first_path);
    EXPECT_EQ(app->status().status().message()->key(), "chemin_copie");

    // The issues window lists the missing file with its category.
    ASSERT_TRUE(child<QPushButton>(dup, "issues")->isEnabled());
    child<QPushButton>(dup, "issues")->click();
    ASSERT_TRUE(dup->issues_window());
    EXPECT_EQ(dup->issues_window()->title(), QStringLiteral("Anomalies de la vérification"));
    auto* text = dup->issues_window()->findChild<ReadOnlyText*>();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->toPlainText().startsWith(QStringLiteral("Absents · ") +
                                               QString::fromStdString(path_utf8(home / "seul" / "7.txt")) +
                                               QStringLiteral("\n")));
    // It stands above the duplicate window, has a close button, and Escape closes it alone.
    EXPECT_EQ(dup->issues_window()->windowHandle()->transientParent(), dup->windowHandle());
    EXPECT_TRUE(dup->issues_window()->windowFlags() & Qt::WindowCloseButtonHint);
    QTest::keyClick(text, Qt::Key_Escape);
    EXPECT_FALSE(dup->issues_window() && dup->issues_window()->isVisible());
    ASSERT_TRUE(dup);
    EXPECT_TRUE(dup->isVisible());
    child<QPushButton>(dup, "issues")->click();
    ASSERT_TRUE(dup->issues_window());

    // A language change repaints in place.
    ui::locale().change("en");
    EXPECT_EQ(model.index(1, 0).data().toString(), QStringLiteral("3 identical copies — Trois-copie.txt"));
    EXPECT_EQ(model.headerData(DUPLICATE_PATH, Qt::Horizontal).toString(), QStringLiteral("Full path"));
    EXPECT_TRUE(child<Label>(dup, "summary")->text().startsWith(QStringLiteral("2 duplicate groups")));

    // Escape closes it at once: the main window is free again.
    QTest::keyClick(table, Qt::Key_Escape);
    EXPECT_FALSE(app->duplicate_window());
    EXPECT_FALSE(app->busy());
    EXPECT_TRUE(search_entry_enabled());
    QTest::keyClicks(search_entry(*app), QStringLiteral("dune"));
    EXPECT_EQ(search_entry(*app)->text(), QStringLiteral("dune"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dup.isNull(); }, 5000));
}

TEST_F(DuplicateWindowTest, CancellingEndsWithoutResultAndCloseWaitsForTheWorker) {
    start();
    struct Case {
        const char* name;
        bool wait_for_progress;
    };
    for (const Case c : {Case{"before any report", false}, Case{"after the first report", true}}) {
        SCOPED_TRACE(c.name);
        DuplicateWindow* dup = open();
        ASSERT_TRUE(dup);
        if (c.wait_for_progress) {
            ASSERT_TRUE(QTest::qWaitFor(
                [dup] { return key_of(child<Label>(dup, "status")) != "preparation_de_la_verification" || !dup->running(); }, 30000));
        }
        if (!dup->running()) {  // the machine was faster than the poll: nothing left to cancel
            child<QPushButton>(dup, "back")->click();
            continue;
        }
        child<QPushButton>(dup, "cancel")->click();
        EXPECT_EQ(key_of(child<Label>(dup, "status")), "annulation_en_cours");
        EXPECT_FALSE(child<QPushButton>(dup, "cancel")->isEnabled());
        wait_for_end(dup);
        EXPECT_EQ(key_of(child<Label>(dup, "status")), "analyse_annulee_aucun_resultat_pour_cette");
        EXPECT_EQ(model_of(dup)->rowCount(), 0);
        EXPECT_FALSE(child<QPushButton>(dup, "issues")->isEnabled());
        EXPECT_TRUE(app->busy());
        child<QPushButton>(dup, "back")->click();
        EXPECT_FALSE(app->busy());
    }

    // Closing the main window, or Escape, while a check runs closes the duplicate window once the
    // worker has stopped; the main window stays and is busy until then.
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "main window closed");
        QPointer<DuplicateWindow> dup = open();
        ASSERT_TRUE(dup);
        if (escape)
            QTest::keyClick(child<QTreeView>(dup, "table"), Qt::Key_Escape);
        else
            app->close();
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(app->busy());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app->duplicate_window(); }, 30000));
        EXPECT_FALSE(app->busy());
        EXPECT_TRUE(window->isVisible());
    }
    // The write lock was released with the worker: a scan can take it again.
    EXPECT_NO_THROW(synchronize(*catalogue, books));
}

TEST_F(DuplicateWindowTest, HeadingsShowWholeInEveryLanguageAndSize) {
    App& a = start();
    for (const char* language : {"fr", "en", "es"})
        for (int offset : {TEXT_MIN, TEXT_MAX}) {
            a.apply_language(language);
            a.apply_text_offset(offset);
            DuplicateWindow* dup = open();
            ASSERT_TRUE(dup);
            QHeaderView* header = child<QTreeView>(dup, "table")->header();
            QFontMetrics metrics(header->font());
            for (int column = 0; column < header->count(); ++column) {
                QString heading = model_of(dup)->headerData(column, Qt::Horizontal).toString();
                EXPECT_GE(header->sectionSize(column), metrics.horizontalAdvance(heading) + 8)
                    << language << " " << offset << " " << heading.toStdString();
            }
            if (dup->running()) child<QPushButton>(dup, "cancel")->click();
            wait_for_end(dup);
            child<QPushButton>(dup, "back")->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !app->duplicate_window(); }, 30000));
        }
    a.apply_text_offset(0);
    a.apply_language("fr");
}

TEST_F(DuplicateWindowTest, BusyCatalogueEndsAsIncompleteWithTheReason) {
    start();
    app->state().set_extensions(std::set<std::string>{"epub", "pdf"});
    ByteLock held = catalogue->write_lock();
    DuplicateWindow* dup = open();
    ASSERT_TRUE(dup);
    EXPECT_EQ(child<Label>(dup, "extensions")->text(), QStringLiteral("Extensions\u00a0: .epub, .pdf"));
    wait_for_end(dup);
    EXPECT_EQ(key_of(child<Label>(dup, "status")), "verification_incomplete");
    EXPECT_EQ(child<Label>(dup, "summary")->text(), fr(msg("catalogue_occupe_attendez_la_fin_de_loperation")));
    EXPECT_EQ(model_of(dup)->rowCount(), 0);
    dup->close();
    EXPECT_FALSE(app->duplicate_window());
}

}  // namespace
}  // namespace ombrelis::ui
