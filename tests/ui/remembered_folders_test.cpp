// Where the folder and file dialogs of the window open: the home folder at first, then where the
// user last went for the same purpose, remembered in the catalogue.
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

#include "core/store/collections.hpp"
#include "support/catalogue_world.hpp"
#include "support/ui/app_test.hpp"
#include "ui/app/app.hpp"
#include "ui/app/backup_commands.hpp"
#include "ui/app/collection_commands.hpp"
#include "ui/app/window_state.hpp"
#include "ui/localized.hpp"

namespace ombrelis::ui {
namespace {

namespace t = ombrelis::testing;
namespace fs = std::filesystem;

QString native(const fs::path& path) { return QDir::toNativeSeparators(QString::fromStdU16String(path.u16string())); }

class RememberedFolders : public t::AppTest<t::CatalogueTest> {
protected:
    std::vector<RenderedFileDialog> shown;
    QString answer;

    void SetUp() override {
        AppTest::SetUp();
        ui::testing::set_file_dialog_answerer([this](const RenderedFileDialog& dialog) {
            shown.push_back(dialog);
            return answer;
        });
    }
    // The folder the next dialog of the command starts in (the dialog is cancelled).
    QString start_of(const std::function<void()>& command) {
        answer.clear();
        shown.clear();
        command();
        EXPECT_EQ(shown.size(), 1u);
        return shown.empty() ? QString() : shown.back().initial_dir;
    }
    // Until the program is quiet: a search or a refresh of the index that closes its connection
    // while a backup starts makes the backup's copy, which never waits for a lock, fail as busy.
    void settle() {
        EXPECT_TRUE(QTest::qWaitFor([this] {
            return !app->state().scanning() && !app->state().archive_running() && !app->results().searching() &&
                   !app->results().indexing();
        }, 20000));
    }
};

TEST_F(RememberedFolders, EachDialogStartsWhereTheLastOfItsKindWent) {
    std::int64_t maison = create_collection(*catalogue, "Maison", "books");
    App& a = start();
    auto add_folder = [&] { a.collection_commands().add_root(maison); };
    auto save = [&] { a.backups().save_catalogue(); };
    auto restore = [&] { a.backups().restore_catalogue(); };

    // Nothing chosen yet: the home folder, never the process's working folder.
    for (const std::function<void()>& command : {std::function<void()>(add_folder), std::function<void()>(save), std::function<void()>(restore)})
        EXPECT_EQ(start_of(command), QDir::homePath());

    // A source folder, then a backup elsewhere: each kind remembers its own.
    fs::path livres = dir / "disque/Livres";
    fs::create_directories(livres);
    answer = native(livres);
    add_folder();
    settle();
    fs::path backups = dir / "sauvegardes";
    fs::create_directories(backups);
    answer = native(backups / "catalogue.sqlite3");
    save();
    settle();
    ASSERT_TRUE(fs::exists(backups / "catalogue.sqlite3"));
    EXPECT_EQ(start_of(add_folder), native(livres));
    EXPECT_EQ(start_of(save), native(backups));
    EXPECT_EQ(start_of(restore), native(backups));
    EXPECT_EQ(last_folder(*catalogue, FolderUse::backups), native(backups).toStdString());

    // A remembered folder that is gone: the home folder again.
    fs::remove_all(livres);
    EXPECT_EQ(start_of(add_folder), QDir::homePath());
}

}  // namespace
}  // namespace ombrelis::ui
