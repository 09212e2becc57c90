// Saving and restoring the catalogue from the window, and the start-up choices for a damaged
// catalogue: real catalogues, real backup files, real worker threads.
#include <QApplication>
#include <QPointer>
#include <QLineEdit>
#include <QProgressBar>
#include <QWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/backups/backups.hpp"
#include "core/store/collections.hpp"
#include "support/catalogue_world.hpp"
#include "support/ui/app_test.hpp"
#include "ui/app/app.hpp"
#include "ui/app/backup_commands.hpp"
#include "ui/app/backup_commands_damaged.hpp"
#include "ui/app/results.hpp"
#include "ui/app/startup.hpp"
#include "ui/dialogs.hpp"
#include "ui/localized.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {
namespace {

namespace t = ombrelis::testing;
namespace fs = std::filesystem;

// Goes through UTF-16 so that a path with spaces or accented letters reaches the file dialog
// answerer as the same QString the code would get from a real dialog.
QString native(const fs::path& path) { return QString::fromStdU16String(path.u16string()); }

// The files of a folder whose names start with the prefix.
int files_starting(const fs::path& folder, const std::string& prefix) {
    // Looks only at the folder's direct entries. rfind(prefix, 0) == 0 is a starts-with test: with
    // the prefix ".carvenne-", a name ".carvenne-x" counts and "a.carvenne-" does not.
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
    return count;
}

// Uses a real catalogue behind a running application. Every file dialog the code opens is recorded
// in file_dialogs and answered with next_file, so a test sets next_file before a command and
// afterwards checks what the dialog was asked to show.
class BackupCommandsTest : public t::AppTest<t::CatalogueTest> {
protected:
    std::vector<RenderedFileDialog> file_dialogs;
    // An empty value is how the damaged-catalogue test makes the file choice come back cancelled.
    QString next_file;

    void SetUp() override {
        AppTest::SetUp();
        // Every test starts with this single collection, so collection_names() equal to {"Maison"}
        // means nothing was added or lost.
        create_collection(*catalogue, "Maison", "books");
        // The lambda captures this, so it reads next_file when the dialog opens, not when SetUp
        // runs.
        ui::testing::set_file_dialog_answerer([this](const RenderedFileDialog& shown) {
            file_dialogs.push_back(shown);
            return next_file;
        });
    }
    // Polls for up to 20 seconds while processing events, so the worker's end can reach the
    // window. A timeout is a fatal failure, but it returns only from this helper.
    void wait_for_task() { ASSERT_TRUE(QTest::qWaitFor([this] { return !app->state().archive_running(); }, 20000)); }
    // Gives an empty string when the status holds no message, so a key comparison fails instead of
    // dereferencing null.
    std::string status_key() const {
        const Message* m = app->status().status().message();
        return m ? m->key() : std::string();
    }
    // Gathers the names from the three libraries and UNCLASSIFIED, so a collection added in any of
    // them shows up in the comparison.
    std::vector<std::string> collection_names() {
        std::vector<std::string> names;
        for (const char* library : {"books", "movies", "music", UNCLASSIFIED})
            for (const CollectionRow& row : collections(*catalogue, library)) names.push_back(row.name);
        return names;
    }
};

// Single-digit month, day, minute and second are each padded to two digits, and the date and time
// parts are joined by an underscore.
TEST(SuggestedBackupName, IsTheLocalTimeWithTwoDigitFields) {
    QDateTime time(QDate(2026, 5, 3), QTime(14, 5, 9));
    EXPECT_EQ(suggested_backup_name(time), QStringLiteral("carvenne-2026-05-03_14-05-09.sqlite3"));
}

// Language "en" and text offset 2 are written before the save and changed after it; the restore
// must bring them back along with the single collection.
TEST_F(BackupCommandsTest, SaveRunsBehindAModalWindowAndRestoreReloadsTheWholeWindow) {
    start();
    // What the backup will carry: English, a larger text, the books grouped, one collection.
    save_ui_language(*catalogue, "en");
    save_text_offset(*catalogue, 2);
    // The file name contains a space, so the restore question must name it exactly as chosen.
    fs::path backup = dir / "sauvegardes/mon catalogue.sqlite3";
    fs::create_directories(backup.parent_path());
    next_file = native(backup);

    // The file dialog is answered inside this call, so it is already recorded on the next line;
    // the worker may or may not still be running.
    app->backups().save_catalogue();
    ASSERT_EQ(file_dialogs.size(), 1u);
    EXPECT_EQ(file_dialogs[0].kind, FileDialogKind::save);
    EXPECT_EQ(file_dialogs[0].title, QStringLiteral("Sauvegarder le catalogue"));
    EXPECT_TRUE(file_dialogs[0].initial_file.startsWith(QStringLiteral("carvenne-")));
    ASSERT_EQ(file_dialogs[0].filters.size(), 2);
    EXPECT_TRUE(file_dialogs[0].filters[0].endsWith(QStringLiteral("(*.sqlite3)")));
    // While the task runs: busy, the status shows the caption, a modal progress window, and the
    // main window refuses to close.
    EXPECT_TRUE(app->busy());
    EXPECT_EQ(status_key(), "sauvegarde_du_catalogue");
    // A fast worker can finish before this point, so the progress-window checks run only while the
    // task is still reported running.
    if (app->state().archive_running()) {
        ASSERT_TRUE(app->backups().task_window());
        EXPECT_EQ(app->backups().task_window()->title(), QStringLiteral("Catalogue"));
        EXPECT_EQ(app->backups().task_window()->findChild<QProgressBar*>()->width(), 270);
        // The progress window's transient parent is the main window.
        EXPECT_EQ(app->backups().task_window()->windowHandle()->transientParent(), window->windowHandle());
        // Closing is refused while the task runs, so the main window stays visible.
        app->close();
        EXPECT_TRUE(window->isVisible());
    }
    wait_for_task();
    EXPECT_FALSE(app->backups().task_window());
    EXPECT_EQ(status_key(), "backup_created");
    ASSERT_TRUE(fs::exists(backup));
    // The save leaves no ".carvenne-" file beside the backup.
    EXPECT_EQ(files_starting(backup.parent_path(), ".carvenne-"), 0);

    // The catalogue moves on after the backup; the window is in another state.
    create_collection(*catalogue, "Plus tard", UNCLASSIFIED);
    save_ui_language(*catalogue, "fr");
    save_text_offset(*catalogue, 0);
    search_entry(*app)->setText(QStringLiteral("dune"));
    app->results().set_sort("taille", true);

    // Confirms the restore question; the file dialog still answers with next_file, the backup just
    // written.
    ui::testing::queue_yes_no_answer(true);
    app->backups().restore_catalogue();
    ASSERT_TRUE(QTest::qWaitFor([this] { return status_key() == "catalogue_restored"; }, 20000));
    wait_for_task();
    // The only question asked is the yes/no confirmation, and it names the file and the collection
    // count read from the backup.
    const auto& asked = ui::testing::asked_dialogs();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, "askyesno");
    EXPECT_TRUE(asked[0].message.contains(QStringLiteral("mon catalogue.sqlite3"))) << asked[0].message.toStdString();
    EXPECT_TRUE(asked[0].message.contains(QStringLiteral("1 collection"))) << asked[0].message.toStdString();

    EXPECT_EQ(collection_names(), std::vector<std::string>{"Maison"});
    EXPECT_EQ(app->state().language(), "en");
    EXPECT_EQ(app->state().text_offset(), 2);
    // The view comes back to books, with the search cleared and the sort back to ("nom", false).
    EXPECT_EQ(app->state().library(), "books");
    EXPECT_TRUE(search_entry(*app)->text().isEmpty());
    EXPECT_EQ(app->state().sort(), (std::pair<std::string, bool>{"nom", false}));
    // The status names the safety copy, which exists beside the catalogue.
    const Value* path = app->status().status().message()->field("path");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(files_starting(catalogue_file.parent_path(), "catalogue-avant-restauration-"), 1);
    EXPECT_EQ(files_starting(catalogue_file.parent_path(), ".carvenne-"), 0);
    EXPECT_FALSE(app->busy());
}

// Runs three failing cases in one fixture: a file that is not a backup, a declined restore, and a
// save onto the catalogue itself. Each must leave only "Maison", no leftover files and the app not
// busy.
TEST_F(BackupCommandsTest, RefusedAndDeclinedTasksLeaveTheCatalogueAsItWas) {
    start();
    fs::path folder = catalogue_file.parent_path();
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        const char* error_key;  // the message shown, none for a declined restore
        bool save;
    };
    // The declined case uses a readable backup, so the refusal comes from the answer and not from
    // the file.
    fs::path good = dir / "good.sqlite3";
    save_backup(*catalogue, good);
    std::vector<Case> cases{
        {"not a backup", [&] { t::write_file(dir / "notes.sqlite3", "hello"); return dir / "notes.sqlite3"; },
         "backup_unreadable", false},
        {"declined", [&] { return good; }, nullptr, false},
        {"save onto the catalogue", [&] { return catalogue_file; }, "choisissez_un_autre_fichier_que_le_catalogue",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the queued answers and the dialog log, so back() below sees only this case's
        // dialogs.
        ui::testing::clear_dialogs();
        next_file = native(c.make());
        // The save case first agrees to replace the existing file, so the error must come from the
        // check against the catalogue path.
        if (c.save) ui::testing::queue_yes_no_answer(true);  // "replace the existing file?"
        // The error cases acknowledge the error box; the declined case answers no to the restore
        // question.
        if (c.error_key)
            ui::testing::queue_acknowledgement();
        else
            ui::testing::queue_yes_no_answer(false);
        if (c.save)
            app->backups().save_catalogue();
        else
            app->backups().restore_catalogue();
        wait_for_task();
        if (c.error_key) {
            // A refused task ends with "operation_interrupted", and the last dialog shown is the
            // error titled "Catalogue".
            EXPECT_EQ(status_key(), "operation_interrupted");
            ASSERT_FALSE(ui::testing::asked_dialogs().empty());
            const auto& shown = ui::testing::asked_dialogs().back();
            EXPECT_EQ(shown.kind, "showerror");
            EXPECT_EQ(shown.title, QStringLiteral("Catalogue"));
        } else {
            EXPECT_EQ(status_key(), "restauration_annulee");
        }
        EXPECT_EQ(collection_names(), std::vector<std::string>{"Maison"});
        EXPECT_EQ(files_starting(folder, ".carvenne-"), 0);
        // No safety copy is made when nothing was restored.
        EXPECT_EQ(files_starting(folder, "catalogue-avant-restauration-"), 0);
        EXPECT_FALSE(app->busy());
    }
}

using Pick = QPushButton* DamagedCatalogueDialog::*;

// Answers the damaged-catalogue questions as they open, one button each, in order.
class Answers final : public QObject {
public:
    // The timer fires every 10 ms, but only while an event loop runs, such as that of a dialog
    // opened by the recovery call made after construction.
    explicit Answers(std::vector<Pick> picks) : picks_(std::move(picks)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start();
    }

private:
    // Clicks at most one button per tick. It skips hidden dialogs, the dialog it answered last and
    // everything once the picks are used up. With {restore, empty}, the first dialog gets restore;
    // after the cancelled file choice a new dialog gets empty.
    void tick() {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<DamagedCatalogueDialog*>(top);
            if (!dialog || !dialog->isVisible() || dialog == last_ || next_ >= picks_.size()) continue;
            last_ = dialog;
            (dialog->*picks_[next_++])->click();
            return;
        }
    }
    std::vector<Pick> picks_;
    std::size_t next_ = 0;
    // QPointer turns null when the dialog is destroyed, so comparing against a closed dialog never
    // touches a freed object.
    QPointer<DamagedCatalogueDialog> last_;
    QTimer timer_;
};

TEST_F(BackupCommandsTest, ADamagedCatalogueIsSetAsideNeverDeleted) {
    // Closes the fixture's catalogue and replaces its file with 4096 'x' bytes, which must fail to
    // open.
    catalogue.reset();
    fs::remove(catalogue_file);
    t::write_file(catalogue_file, std::string(4096, 'x'));
    try {
        Catalogue opened(catalogue_file);
    } catch (const std::exception& e) {
        EXPECT_TRUE(damaged_catalogue(e)) << e.what();
        // Said in the interface language, not in SQLite's English.
        Value detail = error_value(e);
        ASSERT_TRUE(detail.message()) << e.what();
        EXPECT_EQ(detail.message()->key(), "fichier_sqlite_illisible_ou_corrompu");
        // A journal left beside it goes with it.
        t::write_file(fs::path(catalogue_file.string() + "-wal"), "stale journal");
        QWidget owner;
        prepare_main_window(&owner);
        // A restore whose file choice is cancelled asks again; then "start empty".
        next_file.clear();
        Answers answers({&DamagedCatalogueDialog::restore_button, &DamagedCatalogueDialog::empty_button});
        std::optional<Recovery> recovery = recover_damaged_catalogue(&owner, catalogue_file, e);
        ASSERT_TRUE(recovery);
        EXPECT_FALSE(recovery->backup);
        EXPECT_EQ(file_dialogs.size(), 1u);
        // Both files are moved, not deleted: their bytes are found under set_aside, the journal
        // with the same -wal suffix, in the catalogue's folder and under the damaged prefix.
        EXPECT_FALSE(fs::exists(catalogue_file));
        EXPECT_FALSE(fs::exists(catalogue_file.string() + "-wal"));
        EXPECT_EQ(t::read_file(recovery->set_aside), std::string(4096, 'x'));
        EXPECT_EQ(t::read_file(recovery->set_aside.string() + "-wal"), "stale journal");
        EXPECT_EQ(recovery->set_aside.parent_path(), catalogue_file.parent_path());
        EXPECT_EQ(recovery->set_aside.filename().string().rfind("catalogue-endommage-", 0), 0u);
        // A new catalogue opens in its place.
        Catalogue fresh(catalogue_file);
        EXPECT_TRUE(collections(fresh, "books").empty());

        // Quitting moves nothing.
        t::write_file(dir / "other.sqlite3", "not a database either, not at all");
        Answers quit({&DamagedCatalogueDialog::quit_button});
        // Quit gives no recovery and leaves the file where it was.
        EXPECT_FALSE(recover_damaged_catalogue(&owner, dir / "other.sqlite3", e));
        EXPECT_TRUE(fs::exists(dir / "other.sqlite3"));
        // Returning here skips the FAIL that catches a file that opened.
        return;
    }
    FAIL() << "a file of garbage opened as a catalogue";
}

TEST_F(BackupCommandsTest, ADatabaseHoldingNoCatalogueIsCaughtAndSetAsideWhole) {
    catalogue.reset();
    // Removes the old catalogue and any -wal or -shm files, so only the new foreign database is at
    // the path.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(catalogue_file.string() + suffix);
    // A valid SQLite file with another program's table, so the error must be "no catalogue", not
    // corruption.
    db::Connection::open(catalogue_file.string()).exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('x')");
    try {
        Catalogue opened(catalogue_file);
    } catch (const std::exception& e) {
        ASSERT_TRUE(damaged_catalogue(e)) << e.what();
        auto said = error_text(e);
        ASSERT_TRUE(std::holds_alternative<Message>(said));
        EXPECT_EQ(std::get<Message>(said).key(), "le_fichier_ne_contient_pas_de_catalogue");
        ASSERT_TRUE(error_value(e).message());
        EXPECT_EQ(error_value(e).message()->key(), "le_fichier_ne_contient_pas_de_catalogue");
        QWidget owner;
        prepare_main_window(&owner);
        Answers answers({&DamagedCatalogueDialog::empty_button});
        std::optional<Recovery> recovery = recover_damaged_catalogue(&owner, catalogue_file, e);
        ASSERT_TRUE(recovery);
        // The other program's database is kept as it was, and a catalogue opens in its place.
        auto kept = db::Connection::open(recovery->set_aside.string(), db::OpenMode::read_only);
        EXPECT_EQ(kept.query_text("SELECT body FROM notes"), "x");
        EXPECT_EQ(kept.query_integer("SELECT count(*) FROM sqlite_schema WHERE name = 'collections'"), 0);
        Catalogue fresh(catalogue_file);
        EXPECT_TRUE(collections(fresh, "books").empty());
        return;
    }
    FAIL() << "a database of another program opened as a catalogue";
}

}  // namespace
}  // namespace ombrelis::ui
