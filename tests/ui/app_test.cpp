// The main window shell: start-up preferences, text-size keys, language switch, busy, closing,
// home screen and workspace, and opening the catalogue at start-up.
#include "ui/app/app.hpp"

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
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class AppTest : public t::AppTest<t::CatalogueTest> {
protected:
    App& start(bool home = false) { return t::AppTest<t::CatalogueTest>::start({}, home); }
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
    for (Case c : {Case{7, 3}, Case{-5, -2}, Case{1, 1}}) {
        save_text_offset(*catalogue, c.stored);
        App& a = start();
        EXPECT_EQ(a.text_offset, c.expected);
        EXPECT_EQ(a.text_fonts.offset(), c.expected);
        app.reset();
    }
    catalogue->connect([](db::Connection& c) {
        c.execute("UPDATE ui_preferences SET value = 'large' WHERE name = 'text_offset'");
    });
    EXPECT_EQ(start().text_offset, 0);
    app.reset();

    save_ui_language(*catalogue, "de");
    EXPECT_EQ(start().language, "fr");
    EXPECT_EQ(ui::locale().code(), "fr");
    app.reset();
    save_ui_language(*catalogue, "es");
    App& a = start();
    EXPECT_EQ(a.language, "es");
    EXPECT_EQ(a.status_label->text(), QString::fromStdString(msg("pret").localized("es")));
}

TEST_F(AppTest, InitialLibraryIsUnclassifiedOnlyWhenItHoldsACollection) {
    create_collection(*catalogue, "Films", "movies");
    EXPECT_EQ(start().library, "books");
    EXPECT_FALSE(app->banner->parentWidget()->isHidden());
    EXPECT_EQ(app->banner->name(), QStringLiteral("banner-books"));
    app.reset();
    create_collection(*catalogue, "Vrac");
    EXPECT_EQ(start().library, "unclassified");
    EXPECT_TRUE(app->banner->parentWidget()->isHidden());
}

TEST_F(AppTest, TextSizeKeysStepClampResetAndPersist) {
    save_text_offset(*catalogue, 7);
    App& a = start();
    QWidget* focus = a.search_entry;
    // At the top of the range Ctrl+Plus changes nothing and writes nothing.
    QTest::keyClick(focus, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(a.text_offset, 3);
    EXPECT_EQ(stored_offset(), "7");

    QTest::keyClick(focus, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(a.text_offset, 2);
    EXPECT_EQ(a.text_fonts.offset(), 2);
    EXPECT_EQ(stored_offset(), "2");
    // "à", the unshifted 0 key of French keyboards, goes back to the default size.
    QTest::keyClick(a.tree, Qt::Key_Agrave, Qt::ControlModifier);
    EXPECT_EQ(a.text_offset, 0);
    EXPECT_EQ(stored_offset(), "0");
    QTest::keyClick(focus, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(a.text_offset, 1);
    QTest::keyClick(focus, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(a.text_offset, 0);
    for (int i = 0; i < 4; ++i) QTest::keyClick(focus, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(a.text_offset, -2);
    // Without Ctrl the keys are typed.
    QTest::keyClick(focus, Qt::Key_Plus);
    EXPECT_EQ(a.text_offset, -2);
    EXPECT_EQ(a.search_entry->text(), QStringLiteral("+"));

    // Busy: nothing happens.
    a.scanning = true;
    QTest::keyClick(focus, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(a.text_offset, -2);
    a.scanning = false;

    // Another top-level window does not react.
    QWidget other;
    QLineEdit entry(&other);
    other.show();
    QTest::keyClick(&entry, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(a.text_offset, -2);
}

TEST_F(AppTest, StatusAreaKeepsItsHeightAtEveryTextSize) {
    App& a = start();
    int height = a.status_area->height();
    int menubar = a.menubar->height();
    for (int offset : {TEXT_MIN, TEXT_MAX, 0}) {
        a.apply_text_offset(offset);
        QApplication::processEvents();
        EXPECT_EQ(a.status_area->height(), height) << offset;
        EXPECT_EQ(a.menubar->height(), menubar) << offset;
    }
}

TEST_F(AppTest, LanguageSwitchRepaintsInPlaceAndPersists) {
    App& a = start();
    a.status->set(msg("pret"));
    a.language = "en";
    a.change_language();
    EXPECT_EQ(ui::locale().code(), "en");
    EXPECT_EQ(ui_language(*catalogue), "en");
    EXPECT_EQ(a.status_label->text(), QString::fromStdString(msg("pret").localized("en")));
    EXPECT_EQ(a.table->model()->headerData(COLUMN_SIZE, Qt::Horizontal).toString(),
              QString::fromStdString(msg("taille_o").localized("en")));
    // An unknown code is French.
    a.language = "xx";
    a.change_language();
    EXPECT_EQ(a.language, "fr");
    EXPECT_EQ(ui_language(*catalogue), "fr");
}

TEST_F(AppTest, SavingFailuresKeepLanguageAndSizeAndSayWhy) {
    App& a = start();
    // Another connection holds the write lock beyond the busy wait.
    db::Connection blocker = catalogue->open_connection();
    blocker.exec("BEGIN EXCLUSIVE");

    ui::testing::queue_acknowledgement();
    a.language = "es";
    a.change_language();
    EXPECT_EQ(a.language, "fr");
    EXPECT_EQ(ui::locale().code(), "fr");

    ui::testing::queue_acknowledgement();
    a.change_text_size(1);
    EXPECT_EQ(a.text_offset, 0);
    EXPECT_EQ(a.text_fonts.offset(), 0);
    blocker.rollback();

    const auto& asked = ui::testing::asked_dialogs();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].kind, "showerror");
    EXPECT_EQ(asked[0].title, QString::fromStdString(msg("langue").localized("fr")));
    EXPECT_TRUE(asked[0].message.contains(QStringLiteral("locked"))) << "[" << asked[0].message.size() << "] " << asked[0].message.toStdString();
    EXPECT_EQ(asked[1].title, QString::fromStdString(msg("taille_du_texte").localized("fr")));
    EXPECT_EQ(ui_language(*catalogue), "fr");
}

TEST_F(AppTest, BusyWhileAnyLongTaskRuns) {
    App& a = start();
    EXPECT_FALSE(a.busy());
    a.archive_running = true;
    EXPECT_TRUE(a.busy());
    a.archive_running = false;
    a.scanning = true;
    EXPECT_TRUE(a.busy());
    a.scanning = false;
    {
        QWidget duplicates;
        a.duplicate_window = &duplicates;
        EXPECT_TRUE(a.busy());
    }
    EXPECT_FALSE(a.busy());
}

TEST_F(AppTest, CloseRules) {
    App& a = start();
    a.archive_running = true;
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(ui::testing::asked_dialogs().empty());
    a.archive_running = false;

    // The duplicate window is asked to close; the main window stays.
    QWidget duplicates;
    duplicates.show();
    a.duplicate_window = &duplicates;
    window->close();
    EXPECT_FALSE(duplicates.isVisible());
    EXPECT_TRUE(window->isVisible());
    a.duplicate_window = nullptr;

    a.scanning = true;
    ui::testing::queue_yes_no_answer(false);
    window->close();
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(ui::testing::asked_dialogs().size(), 1u);
    EXPECT_EQ(ui::testing::asked_dialogs()[0].kind, "askyesno");
    EXPECT_EQ(ui::testing::asked_dialogs()[0].title,
              QString::fromStdString(msg("synchronisation_en_cours_2").localized("fr")));
    ui::testing::queue_yes_no_answer(true);
    a.close();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(AppTest, HomeAndWorkspaceSwitching) {
    App& a = start(true);
    EXPECT_TRUE(a.at_home);
    ASSERT_NE(a.home, nullptr);
    EXPECT_TRUE(a.home->isVisible());
    EXPECT_FALSE(a.workspace->isVisible());
    EXPECT_TRUE(a.menubar->isVisible());
    EXPECT_TRUE(a.status_area->isVisible());
    EXPECT_EQ(a.context_label->text(), QString::fromStdString(msg("accueil").localized("fr")));
    Home* home = a.home;

    a.home->buttons.at("music")->click();
    EXPECT_FALSE(a.at_home);
    EXPECT_EQ(a.library, "music");
    EXPECT_TRUE(a.workspace->isVisible());
    EXPECT_FALSE(a.home->isVisible());
    EXPECT_EQ(a.banner->name(), QStringLiteral("banner-music"));

    // Busy: home stays away and no library is entered.
    a.scanning = true;
    a.show_home();
    EXPECT_FALSE(a.at_home);
    a.scanning = false;

    a.search_entry->setText(QStringLiteral("kept"));
    a.show_home();
    a.show_home();
    EXPECT_EQ(a.home, home);  // built once
    a.scanning = true;
    a.enter_library("movies");
    EXPECT_TRUE(a.at_home);
    a.scanning = false;
    a.library = "unclassified";
    a.enter_library();
    EXPECT_FALSE(a.at_home);
    EXPECT_TRUE(a.banner->parentWidget()->isHidden());
    EXPECT_EQ(a.search_entry->text(), QStringLiteral("kept"));
}

TEST(CataloguePath, FollowsLocalAppDataThenTheXdgDataHome) {
    ScopedEnv local("LOCALAPPDATA", "/data/local");
    ScopedEnv xdg("XDG_DATA_HOME", "/data/xdg");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(catalogue_path(), std::filesystem::path("/data/local/Carvenne/catalogue.sqlite3"));
    unsetenv("LOCALAPPDATA");
    EXPECT_EQ(catalogue_path(), std::filesystem::path("/data/xdg/Carvenne/catalogue.sqlite3"));
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(catalogue_path(), std::filesystem::path("/home/someone/.local/share/Carvenne/catalogue.sqlite3"));
    unsetenv("HOME");
    EXPECT_THROW(catalogue_path(), OsError);
}

TEST(StartUp, CatalogueThatCannotBeOpenedIsReportedAndReleasesTheSlot) {
    ombrelis::testing::load_project_messages();
    ui::testing::clear_dialogs();
    t::TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().string());
    // A folder where the catalogue file should be: the slot is taken, opening fails.
    std::filesystem::create_directories(dir / "Carvenne/catalogue.sqlite3");
    ui::testing::queue_acknowledgement();
    EXPECT_EQ(run_main_window(), 0);
    ASSERT_EQ(ui::testing::asked_dialogs().size(), 1u);
    EXPECT_EQ(ui::testing::asked_dialogs()[0].kind, "showerror");
    EXPECT_EQ(ui::testing::asked_dialogs()[0].title, QStringLiteral("Carvenne"));
    CatalogueSession after(dir / "Carvenne/catalogue.sqlite3");
    EXPECT_EQ(after.slot(), 0);

    // Carvenne is a file: neither the slot nor the catalogue can be made.
    t::TempDir other;
    t::write_file(other / "Carvenne", "not a folder");
    ScopedEnv elsewhere("LOCALAPPDATA", other.path().string());
    ui::testing::queue_acknowledgement();
    EXPECT_EQ(run_main_window(), 0);
    EXPECT_EQ(ui::testing::asked_dialogs().size(), 2u);
    ui::testing::clear_dialogs();
}

TEST(StartUp, OpensAtHomeAndReleasesTheSlotWhenTheWindowCloses) {
    ombrelis::testing::load_project_messages();
    ui::testing::clear_dialogs();
    t::TempDir dir;
    ScopedEnv local("LOCALAPPDATA", dir.path().string());
    std::filesystem::path file = dir / "Carvenne/catalogue.sqlite3";
    bool seen = false;
    QTimer::singleShot(100, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* app = top->findChild<App*>();
            if (!app || !top->isVisible()) continue;
            seen = true;
            EXPECT_TRUE(app->at_home);
            EXPECT_EQ(top->size(), QSize(1130, 680));
            EXPECT_EQ(top->minimumSize(), QSize(850, 480));
            EXPECT_EQ(top->windowTitle(), QStringLiteral("Ombrelis"));
            // The slot of this instance is held while the window is open.
            EXPECT_NE(CatalogueSession(file).slot(), 0);
            app->close();
        }
    });
    EXPECT_EQ(run_main_window(), 0);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(CatalogueSession(file).slot(), 0);
    EXPECT_TRUE(ui::testing::asked_dialogs().empty());
}

}  // namespace
}  // namespace ombrelis::ui
