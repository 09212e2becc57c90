// The main window shell: start-up preferences, text-size keys, language switch, busy, closing,
// home screen and workspace, and opening the catalogue at start-up.
#include "ui/app/app.hpp"
#include "ui/app/duplicate_window.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "core/db.hpp"
#include "core/sessions.hpp"
#include "core/store/collections.hpp"
#include "support/catalogue_world.hpp"
#include "support/ui/app_test.hpp"
#include "ui/app/results_model.hpp"
#include "ui/app/startup.hpp"
#include "ui/dialogs.hpp"
#include "ui/home.hpp"
#include "ui/localized.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {
namespace {

namespace t = ombrelis::testing;

// Sets an environment variable for the life of the object (unset when `value` is empty).
class ScopedEnv {
public:
    // The previous value is read before any change, so the destructor restores exactly that: a
    // variable that was unset is unset again, and one set to the empty string is set back to
    // empty.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            t::set_env(name, *value);
        else
            t::unset_env(name);
    }
    ~ScopedEnv() {
        if (old_)
            t::set_env(name_, *old_);
        else
            t::unset_env(name_);
    }

private:
    // Only a pointer is kept, so the name passed in must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

class AppTest : public t::AppTest<t::CatalogueTest> {
protected:
    // The window keeps the program's own size; only whether it opens on the home screen varies.
    App& start(bool home = false) { return t::AppTest<t::CatalogueTest>::start({}, home); }
    // Returns the raw stored text rather than the clamped value, so a test can tell whether a key
    // press wrote anything; it is empty when no row exists.
    std::string stored_offset() {
        return catalogue->connect([](db::Connection& c) {
            return c.query_text("SELECT value FROM ui_preferences WHERE name = 'text_offset'").value_or("");
        });
    }
};

TEST_F(AppTest, StartsWithTheStoredOffsetClampedAndTheStoredLanguageNormalised) {
    struct Case {
        std::int64_t stored;
        int expected;
    };
    // Stored values are clamped into -2..3: 7 gives 3, -5 gives -2, and 1 stays 1.
    for (Case c : {Case{7, 3}, Case{-5, -2}, Case{1, 1}}) {
        save_text_offset(*catalogue, c.stored);
        App& a = start();
        EXPECT_EQ(a.state().text_offset(), c.expected);
        EXPECT_EQ(a.text_fonts().offset(), c.expected);
        // The App is dropped before the next start() so that each case reads the stored value
        // afresh.
        app.reset();
    }
    catalogue->connect([](db::Connection& c) {
        // A stored value that is not a number falls back to 0.
        c.execute("UPDATE ui_preferences SET value = 'large' WHERE name = 'text_offset'");
    });
    EXPECT_EQ(start().state().text_offset(), 0);
    app.reset();

    // An unsupported code is normalised to French in both the state and the active locale, while
    // Spanish is kept and the status is already translated at start.
    save_ui_language(*catalogue, "de");
    EXPECT_EQ(start().state().language(), "fr");
    EXPECT_EQ(ui::locale().code(), "fr");
    app.reset();
    save_ui_language(*catalogue, "es");
    App& a = start();
    EXPECT_EQ(a.state().language(), "es");
    EXPECT_EQ(status_label(a)->text(), QString::fromStdString(msg("pret").localized("es")));
}

TEST_F(AppTest, InitialLibraryIsUnclassifiedOnlyWhenItHoldsACollection) {
    // A movies collection alone still opens on books, with the banner shown; adding a collection
    // created without a library argument makes the start library unclassified, whose banner is
    // hidden.
    create_collection(*catalogue, "Films", "movies");
    EXPECT_EQ(start().state().library(), "books");
    EXPECT_FALSE(banner(*app)->parentWidget()->isHidden());
    EXPECT_EQ(banner(*app)->name(), QStringLiteral("banner-books"));
    app.reset();
    create_collection(*catalogue, "Vrac");
    EXPECT_EQ(start().state().library(), "unclassified");
    EXPECT_TRUE(banner(*app)->parentWidget()->isHidden());
}

TEST_F(AppTest, TextSizeKeysStepClampResetAndPersist) {
    save_text_offset(*catalogue, 7);
    App& a = start();
    QWidget* focus = search_entry(a);
    // At the top of the range Ctrl+Plus changes nothing and writes nothing.
    QTest::keyClick(focus, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(a.state().text_offset(), 3);
    // The stored text stays "7": a press that changes nothing writes nothing.
    EXPECT_EQ(stored_offset(), "7");

    QTest::keyClick(focus, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(a.state().text_offset(), 2);
    EXPECT_EQ(a.text_fonts().offset(), 2);
    EXPECT_EQ(stored_offset(), "2");
    // "à", the unshifted 0 key of French keyboards, goes back to the default size.
    QTest::keyClick(tree_view(a), Qt::Key_Agrave, Qt::ControlModifier);
    EXPECT_EQ(a.state().text_offset(), 0);
    EXPECT_EQ(stored_offset(), "0");
    // Ctrl+= steps up like Ctrl+Plus, and Ctrl+0 resets like Ctrl+à.
    QTest::keyClick(focus, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(a.state().text_offset(), 1);
    QTest::keyClick(focus, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(a.state().text_offset(), 0);
    // Four steps down from 0 stop at -2: -1, then -2, then two presses that change nothing.
    for (int i = 0; i < 4; ++i) QTest::keyClick(focus, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(a.state().text_offset(), -2);
    // Without Ctrl the keys are typed.
    QTest::keyClick(focus, Qt::Key_Plus);
    EXPECT_EQ(a.state().text_offset(), -2);
    EXPECT_EQ(search_entry(a)->text(), QStringLiteral("+"));

    // Busy: nothing happens.
    a.state().set_scanning(true);
    QTest::keyClick(focus, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(a.state().text_offset(), -2);
    a.state().set_scanning(false);

    // Another top-level window does not react.
    QWidget other;
    QLineEdit entry(&other);
    other.show();
    QTest::keyClick(&entry, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(a.state().text_offset(), -2);
}

TEST_F(AppTest, StatusAreaKeepsItsHeightAtEveryTextSize) {
    App& a = start();
    int height = status_area(a)->height();
    int bar = menubar(a)->height();
    // The loop visits both extremes and ends on 0, leaving the default size; processEvents lets
    // the layouts settle before the heights are read.
    for (int offset : {TEXT_MIN, TEXT_MAX, 0}) {
        a.apply_text_offset(offset);
        QApplication::processEvents();
        EXPECT_EQ(status_area(a)->height(), height) << offset;
        EXPECT_EQ(menubar(a)->height(), bar) << offset;
    }
}

TEST_F(AppTest, LanguageSwitchRepaintsInPlaceAndPersists) {
    App& a = start();
    // A status shown before the switch must read in English after it.
    a.status().show_status(msg("pret"));
    a.state().set_language("en");
    a.change_language();
    EXPECT_EQ(ui::locale().code(), "en");
    EXPECT_EQ(ui_language(*catalogue), "en");
    EXPECT_EQ(status_label(a)->text(), QString::fromStdString(msg("pret").localized("en")));
    EXPECT_EQ(table_view(a)->model()->headerData(COLUMN_SIZE, Qt::Horizontal).toString(),
              QString::fromStdString(msg("taille_o").localized("en")));
    // An unknown code is French.
    a.state().set_language("xx");
    a.change_language();
    EXPECT_EQ(a.state().language(), "fr");
    EXPECT_EQ(ui_language(*catalogue), "fr");
}

TEST_F(AppTest, SavingFailuresKeepLanguageAndSizeAndSayWhy) {
    App& a = start();
    // Another connection holds the write lock beyond the busy wait.
    db::Connection blocker = catalogue->open_connection();
    blocker.exec("BEGIN EXCLUSIVE");

    // Each failed save shows one error dialog, so one acknowledgement is queued before each
    // attempt.
    ui::testing::queue_acknowledgement();
    a.state().set_language("es");
    a.change_language();
    EXPECT_EQ(a.state().language(), "fr");
    EXPECT_EQ(ui::locale().code(), "fr");

    ui::testing::queue_acknowledgement();
    a.change_text_size(1);
    EXPECT_EQ(a.state().text_offset(), 0);
    EXPECT_EQ(a.text_fonts().offset(), 0);
    blocker.rollback();

    // The two dialogs come in order: the language one, then the text size one.
    const auto& asked = ui::testing::asked_dialogs();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].kind, "showerror");
    EXPECT_EQ(asked[0].title, QString::fromStdString(msg("langue").localized("fr")));
    // Said in the interface's language, not in SQLite's English ("database is locked").
    EXPECT_TRUE(asked[0].message.contains(QString::fromStdString(msg("le_fichier_sqlite_est_occupe").localized("fr"))))
        << asked[0].message.toStdString();
    EXPECT_EQ(asked[1].title, QString::fromStdString(msg("taille_du_texte").localized("fr")));
    EXPECT_EQ(ui_language(*catalogue), "fr");
}

TEST_F(AppTest, BusyWhileAnyLongTaskRuns) {
    App& a = start();
    EXPECT_FALSE(a.busy());
    // Each of the three state flags makes the window busy on its own.
    a.state().set_archive_running(true);
    EXPECT_TRUE(a.busy());
    a.state().set_archive_running(false);
    a.state().set_scanning(true);
    EXPECT_TRUE(a.busy());
    a.state().set_scanning(false);
    a.state().set_duplicates_open(true);
    EXPECT_TRUE(a.busy());
    a.state().set_duplicates_open(false);
    // The duplicate window makes the window busy for as long as it exists.
    a.open_duplicates();
    QPointer<DuplicateWindow> duplicates = a.duplicate_window();
    ASSERT_TRUE(duplicates);
    EXPECT_TRUE(a.busy());
    // Waits up to 20 s for the duplicate window's own work to finish; deleting it through the
    // QPointer is then enough to clear busy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !duplicates->running(); }, 20000));
    delete duplicates.data();
    EXPECT_FALSE(a.busy());
}

TEST_F(AppTest, CloseRules) {
    App& a = start();
    a.state().set_archive_running(true);
    // While an archive runs, closing is refused without any dialog.
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(ui::testing::asked_dialogs().empty());
    a.state().set_archive_running(false);

    // The duplicate window is asked to close; the main window stays.
    a.open_duplicates();
    QPointer<DuplicateWindow> duplicates = a.duplicate_window();
    ASSERT_TRUE(duplicates);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !duplicates->running(); }, 20000));
    window->close();
    // The duplicate window may already be deleted, so a null pointer counts as closed.
    EXPECT_TRUE(!duplicates || !duplicates->isVisible());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(a.busy());

    a.state().set_scanning(true);
    // Closing while scanning asks a yes/no question, and the queued "no" keeps the window open.
    ui::testing::queue_yes_no_answer(false);
    window->close();
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(ui::testing::asked_dialogs().size(), 1u);
    EXPECT_EQ(ui::testing::asked_dialogs()[0].kind, "askyesno");
    EXPECT_EQ(ui::testing::asked_dialogs()[0].title,
              QString::fromStdString(msg("synchronisation_en_cours_2").localized("fr")));
    // The queued "yes" lets App::close go through even though scanning is still set.
    ui::testing::queue_yes_no_answer(true);
    a.close();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(AppTest, HomeAndWorkspaceSwitching) {
    App& a = start(true);
    EXPECT_TRUE(a.state().at_home());
    ASSERT_NE(home_screen(a), nullptr);
    EXPECT_TRUE(home_screen(a)->isVisible());
    EXPECT_FALSE(workspace(a)->isVisible());
    EXPECT_TRUE(menubar(a)->isVisible());
    EXPECT_TRUE(status_area(a)->isVisible());
    EXPECT_EQ(context_label(a)->text(), QString::fromStdString(msg("accueil").localized("fr")));
    // Kept to check that later show_home calls reuse the same Home widget.
    Home* home = home_screen(a);

    home_screen(a)->buttons.at("music")->click();
    EXPECT_FALSE(a.state().at_home());
    EXPECT_EQ(a.state().library(), "music");
    EXPECT_TRUE(workspace(a)->isVisible());
    EXPECT_FALSE(home_screen(a)->isVisible());
    EXPECT_EQ(banner(a)->name(), QStringLiteral("banner-music"));

    // Busy: home stays away and no library is entered.
    a.state().set_scanning(true);
    // Going home is refused while scanning.
    a.show_home();
    EXPECT_FALSE(a.state().at_home());
    a.state().set_scanning(false);

    // Text typed in the workspace must survive a trip home and back.
    search_entry(a)->setText(QStringLiteral("kept"));
    a.show_home();
    a.show_home();
    EXPECT_EQ(home_screen(a), home);  // built once
    a.state().set_scanning(true);
    // Entering a library while busy is refused as well, so the window stays at home.
    a.enter_library("movies");
    EXPECT_TRUE(a.state().at_home());
    a.state().set_scanning(false);
    a.state().set_library("unclassified");
    // With no argument, the library comes from the state, here unclassified, which hides the
    // banner.
    a.enter_library();
    EXPECT_FALSE(a.state().at_home());
    EXPECT_TRUE(banner(a)->parentWidget()->isHidden());
    EXPECT_EQ(search_entry(a)->text(), QStringLiteral("kept"));
}

#ifdef _WIN32
TEST(CataloguePath, FollowsLocalAppDataWhateverItsCharacters) {
    // A user name outside the ANSI code page must reach the path whole, not as question marks.
    std::string local = "C:\\Users\\\xce\xa9mega \xe6\x97\xa5\\AppData\\Local";
    ScopedEnv variable("LOCALAPPDATA", local);
    std::filesystem::path expected(std::u8string(local.begin(), local.end()));
    EXPECT_EQ(catalogue_path(), expected / "Carvenne" / "catalogue.sqlite3");
    // A relative LOCALAPPDATA is rejected with OsError, and so is a missing one.
    t::set_env("LOCALAPPDATA", "relative\\ignored");
    EXPECT_THROW(catalogue_path(), OsError);
    t::unset_env("LOCALAPPDATA");
    EXPECT_THROW(catalogue_path(), OsError);
}
#else
TEST(CataloguePath, FollowsLocalAppDataThenTheXdgDataHome) {
    // The ScopedEnv objects put all three variables back at the end, even though the test changes
    // them directly.
    ScopedEnv local("LOCALAPPDATA", "/data/local");
    ScopedEnv xdg("XDG_DATA_HOME", "/data/xdg");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(catalogue_path(), std::filesystem::path("/data/local/Carvenne/catalogue.sqlite3"));
    t::unset_env("LOCALAPPDATA");
    EXPECT_EQ(catalogue_path(), std::filesystem::path("/data/xdg/Carvenne/catalogue.sqlite3"));
    // A relative XDG_DATA_HOME is ignored, so the path falls back to .local/share under HOME.
    t::set_env("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(catalogue_path(), std::filesystem::path("/home/someone/.local/share/Carvenne/catalogue.sqlite3"));
    t::unset_env("HOME");
    EXPECT_THROW(catalogue_path(), OsError);
}
#endif

TEST(StartUp, CatalogueThatCannotBeOpenedIsReportedAndReleasesTheSlot) {
    ombrelis::testing::load_project_messages();
    ui::testing::clear_dialogs();
    t::TempDir dir;
    // LOCALAPPDATA points into the test's folder so that the user's real catalogue is never
    // touched.
    ScopedEnv local("LOCALAPPDATA", dir.path().string());
    // A folder where the catalogue file should be: the slot is taken, opening fails.
    std::filesystem::create_directories(dir / "Carvenne/catalogue.sqlite3");
    ui::testing::queue_acknowledgement();
    // run_main_window still returns 0 when the catalogue cannot be opened, after showing one error
    // dialog.
    EXPECT_EQ(run_main_window(), 0);
    ASSERT_EQ(ui::testing::asked_dialogs().size(), 1u);
    EXPECT_EQ(ui::testing::asked_dialogs()[0].kind, "showerror");
    EXPECT_EQ(ui::testing::asked_dialogs()[0].title, QStringLiteral("Carvenne"));
    // A fresh session on the same file sees slot 0, the value the next test also expects once its
    // window has closed.
    CatalogueSession after(dir / "Carvenne/catalogue.sqlite3");
    EXPECT_EQ(after.slot(), 0);

    // Carvenne is a file: neither the slot nor the catalogue can be made.
    t::TempDir other;
    t::write_file(other / "Carvenne", "not a folder");
    ScopedEnv elsewhere("LOCALAPPDATA", other.path().string());
    ui::testing::queue_acknowledgement();
    EXPECT_EQ(run_main_window(), 0);
    // Two dialogs in all, because the list was not cleared after the first error.
    EXPECT_EQ(ui::testing::asked_dialogs().size(), 2u);
    // A plain TEST has no fixture TearDown, so it clears the dialogs itself.
    ui::testing::clear_dialogs();
}

TEST(StartUp, OpensAtHomeAndReleasesTheSlotWhenTheWindowCloses) {
    ombrelis::testing::load_project_messages();
    ui::testing::clear_dialogs();
    t::TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().string());
    std::filesystem::path file = dir / "Carvenne/catalogue.sqlite3";
    bool seen = false;
    // The timer fires once run_main_window's event loop is running; it checks the visible window
    // and then closes it, which lets run_main_window return.
    QTimer::singleShot(100, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* app = top->findChild<App*>();
            if (!app || !top->isVisible()) continue;
            seen = true;
            EXPECT_TRUE(app->state().at_home());
            EXPECT_EQ(top->size(), QSize(1130, 680));
            EXPECT_EQ(top->minimumSize(), QSize(850, 480));
            EXPECT_EQ(top->windowTitle(), QStringLiteral("Ombrelis"));
            // The slot of this instance is held while the window is open.
            EXPECT_NE(CatalogueSession(file).slot(), 0);
            app->close();
        }
    });
    EXPECT_EQ(run_main_window(), 0);
    // seen proves that the timer found a window, so the checks inside it really ran.
    EXPECT_TRUE(seen);
    // Opening at start-up created the catalogue file under LOCALAPPDATA in the Carvenne folder.
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(CatalogueSession(file).slot(), 0);
    EXPECT_TRUE(ui::testing::asked_dialogs().empty());
}

}  // namespace
}  // namespace ombrelis::ui
