// The main window's menus: entry states against window states, driving every menu by keys
// alone, the help windows, and the collection and source commands on real catalogues.
#include "ui/app/menus.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/store/collections.hpp"
#include "core/store/classification.hpp"
#include "core/store/roots.hpp"
#include "support/catalogue_world.hpp"
#include "support/ui/accessibility_spy.hpp"
#include "support/ui/app_test.hpp"
#include "ui/app/app.hpp"
#include "ui/app/backup_commands.hpp"
#include "ui/app/collection_commands.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/app/source_tree_model.hpp"
#include "ui/app/startup.hpp"
#include "ui/chrome.hpp"
#include "ui/dialogs.hpp"
#include "ui/help_view.hpp"
#include "ui/home.hpp"
#include "ui/localized.hpp"
#include "ui/night_menu.hpp"

namespace ombrelis::ui {
namespace {

namespace t = ombrelis::testing;

// Fixture for the main window's menus on a real catalogue. It starts the app with the keyboard in
// the window and can check the next modal dialog from inside its own loop. It also makes folders
// under the test directory, answers file choosers with a fixed path, waits for writes that run on
// a worker, and reads back the last dialog that was asked.
class MenusTest : public t::AppTest<t::CatalogueTest> {
protected:
    // Starts the app with empty arguments, at home or not, and makes its window the active one.
    // Key clicks in these tests go to QApplication::focusWidget(), which follows the active
    // window.
    App& start(bool home = false) {
        AppTest::start({}, home);
        QApplication::setActiveWindow(window.get());
        // At home the focus is left where starting put it; elsewhere the search entry takes it, so
        // the key tests begin from there.
        if (!home) search_entry(*app)->setFocus();
        return *app;
    }
    MainMenus& menus() { return app->menus(); }
    // Runs `check` on the modal dialog that the next step opens, then closes it.
    void on_next_dialog(std::function<void(QWidget*)> check) {
        // The zero-delay timer fires only once an event loop runs, which here is the modal loop of
        // the dialog the caller opens next. The caller must therefore register the check first and
        // then open the dialog. If no modal widget is up when it fires, the ASSERT ends the lambda
        // early. Only Dialog subclasses are cancelled; any other modal widget stays open.
        QTimer::singleShot(0, [check] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            check(dialog);
            if (auto* d = qobject_cast<Dialog*>(dialog)) d->cancel();
        });
    }
    // Creates the folder and any missing parents under the test directory. An existing folder is
    // reused, so calling twice with one name returns the same path.
    std::filesystem::path folder(const std::string& name) {
        std::filesystem::path path = dir / name;
        std::filesystem::create_directories(path);
        return path;
    }
    // The path is captured by value. Every file chooser from now on gets this answer until another
    // answerer is installed.
    void answer_folder(const std::filesystem::path& path) {
        ui::testing::set_file_dialog_answerer(
            [path](const RenderedFileDialog&) { return QString::fromStdString(path.string()); });
    }
    // A long write has just been started: it runs on a worker while the window is busy and
    // refuses to close, and a progress window shown without activation (the keyboard stays in
    // the main window) says what runs. Waits for it.
    void expect_write_aside(const char* caption) {
        EXPECT_TRUE(app->busy());
        EXPECT_TRUE(app->state().writing());
        EXPECT_EQ(app->status().status_text().toStdString(), msg(caption).french());
        CatalogueTaskWindow* progress = nullptr;
        // Scans every top-level widget. If several visible task windows existed, the last one
        // found would be kept.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* shown = qobject_cast<CatalogueTaskWindow*>(top); shown && shown->isVisible()) progress = shown;
        ASSERT_TRUE(progress);
        // The transient parent ties the progress window to the main window rather than leaving it
        // as a free top-level.
        EXPECT_EQ(progress->windowHandle()->transientParent(), window->windowHandle());
        EXPECT_TRUE(progress->testAttribute(Qt::WA_ShowWithoutActivating));
        // Closing is tried while the write runs; the window staying visible shows that the busy
        // state refused it.
        app->close();
        EXPECT_TRUE(window->isVisible());
        // Waits up to 20 seconds for the worker. On timeout the ASSERT ends the test before the
        // progress window is checked.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app->busy(); }, 20000));
        EXPECT_FALSE(progress->isVisible());
    }
    // Formats the latest recorded dialog as "title | message" so tests can compare it with one
    // string. With nothing recorded it returns an empty string, which no expected text matches.
    std::string last_dialog() {
        const auto& asked = ui::testing::asked_dialogs();
        return asked.empty() ? std::string() : (asked.back().title + QStringLiteral(" | ") + asked.back().message).toStdString();
    }
};

// French text of a message key, for comparing with the French interface the app starts in.
std::string fr(const char* key) { return msg(key).french(); }

TEST_F(MenusTest, MenusInTheirOrderWithTheirEntries) {
    start();
    MenuBar* bar = menus().bar();
    const char* labels[] = {"bibliotheques", "catalogue", "recherche", "affichage", "langue", "aide"};
    // Six menus, checked before indexing so the loop below stays in range.
    ASSERT_EQ(bar->size(), 6);
    // Looking up each label must give the same button as its position, so the labels array fixes
    // the bar's order.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bar->button(labels[i]), bar->button(i));
    // The library menu has five entries with a separator at index 3. Entry 4's mnemonic is its
    // character at index 2, not its first letter.
    EXPECT_EQ(menus().library_menu()->size(), 5);
    EXPECT_EQ(menus().library_menu()->kind(3), EntryKind::separator);
    EXPECT_EQ(menus().library_menu()->mnemonic(4), 2);
    EXPECT_EQ(menus().sort_menu()->size(), 10);
    // The accelerator text uses U+2212, the minus sign, rather than an ASCII hyphen.
    EXPECT_EQ(menus().display_menu()->accelerator(menus().display_menu()->index("reduire_le_texte")),
              QStringLiteral("Ctrl+\u2212"));
    // In every language Spanish shows its second letter, the others their first.
    for (const char* language : {"fr", "en", "es"}) {
        // Switching the locale must move each mnemonic to the letter that language uses, and the
        // loop checks all three.
        ui::locale().change(language);
        EXPECT_EQ(menus().language_menu()->mnemonic(0), 0);
        EXPECT_EQ(menus().language_menu()->mnemonic(1), 0);
        EXPECT_EQ(menus().language_menu()->mnemonic(2), 1);
    }
}

TEST_F(MenusTest, EntryStatesFollowTheWindowState) {
    start();
    // One expected entry: a pointer to the MainMenus accessor that returns the menu, the entry's
    // key in that menu, and whether it must be enabled.
    struct Expect {
        NightMenu* (MainMenus::*menu)() const;
        const char* entry;
        bool enabled;
    };
    struct Case {
        const char* name;
        std::function<void(App&)> setup;
        std::vector<Expect> expect;
    };
    using M = MainMenus;
    // Each case changes the state from a common baseline and lists the entries it affects. The
    // text size cases bound the offset: at 3 the enlarge entry is off, at -2 the shrink entry is
    // off, and only at 0 is the default-size entry off.
    const Case cases[] = {
        {"idle",
         [](App&) {},
         {{&M::catalogue_menu, "nouvelle_collection", true}, {&M::catalogue_menu, "accueil", true},
          {&M::search_menu, "filtrer_par_extension", true}, {&M::search_menu, "reinitialiser_le_filtre", false},
          {&M::display_menu, "volet_de_details", true}, {&M::display_menu, "regrouper_par_ouvrage", true},
          {&M::display_menu, "trier_par", true}, {&M::display_menu, "agrandir_le_texte", true},
          {&M::display_menu, "reduire_le_texte", true}, {&M::display_menu, "taille_du_texte_par_defaut", false},
          {&M::library_menu, "livres", true}, {&M::language_menu, "English", true}}},
        {"scanning",
         [](App& a) { a.state().set_scanning(true); },
         {{&M::catalogue_menu, "nouvelle_collection", false}, {&M::catalogue_menu, "accueil", false},
          {&M::catalogue_menu, "quitter", true}, {&M::search_menu, "rechercher_les_doublons", false},
          {&M::display_menu, "agrandir_le_texte", false}, {&M::sort_menu, "nom", false},
          {&M::library_menu, "a_classer", false}, {&M::language_menu, "Español", true},
          {&M::help_menu, "documentation", true}}},
        {"backup",
         [](App& a) { a.state().set_archive_running(true); },
         {{&M::catalogue_menu, "quitter", false}, {&M::library_menu, "films", false}}},
        {"home",
         [](App& a) { a.state().set_at_home(true); },
         {{&M::catalogue_menu, "accueil", false}, {&M::catalogue_menu, "nouvelle_collection", true},
          {&M::search_menu, "filtrer_par_extension", false}, {&M::display_menu, "liste", false},
          {&M::display_menu, "agrandir_le_texte", true}, {&M::display_menu, "taille_du_texte_par_defaut", false}}},
        {"largest text",
         [](App& a) { a.state().set_text_offset(3); },
         {{&M::display_menu, "agrandir_le_texte", false}, {&M::display_menu, "reduire_le_texte", true},
          {&M::display_menu, "taille_du_texte_par_defaut", true}}},
        {"smallest text at home",
         [](App& a) {
             a.state().set_text_offset(-2);
             a.state().set_at_home(true);
         },
         {{&M::display_menu, "agrandir_le_texte", true}, {&M::display_menu, "reduire_le_texte", false},
          {&M::display_menu, "taille_du_texte_par_defaut", true}}},
        {"movies in mosaic with a filter",
         [](App& a) {
             a.state().set_library("movies");
             a.state().set_view_mode("mosaic");
             a.state().set_extensions(std::set<std::string>{"mkv"});
         },
         {{&M::display_menu, "regrouper_par_ouvrage", false}, {&M::display_menu, "volet_de_details", false},
          {&M::display_menu, "mosaique", true}, {&M::search_menu, "reinitialiser_le_filtre", true}}},
    };
    // Every case first resets the state to the baseline: not scanning, no archive, not at home,
    // offset 0, books, list view and no extension filter. Without this, the scanning case's state
    // would leak into the home case after it.
    for (const Case& c : cases) {
        App& a = *app;
        a.state().set_scanning(false);
        a.state().set_archive_running(false);
        a.state().set_at_home(false);
        a.state().set_text_offset(0);
        a.state().set_library("books");
        a.state().set_view_mode("list");
        a.state().set_extensions(std::nullopt);
        c.setup(a);
        // The setters are published by notify() before any entry is read, so the menus are checked
        // against the whole case at once.
        a.state().notify();
        for (const Expect& e : c.expect) {
            // Calls the accessor through the member pointer to get the menu under test.
            NightMenu* menu = (menus().*(e.menu))();
            int index = menu->index(e.entry);
            // A missing key gives index -1, and the ASSERT stops the case rather than reading
            // state(-1).
            ASSERT_GE(index, 0) << e.entry;
            EXPECT_EQ(menu->state(index), e.enabled) << c.name << ": " << e.entry;
        }
        // The libraries button on the bar must be enabled exactly when the app is not busy,
        // whatever the case set.
        bool busy = a.busy();
        EXPECT_EQ(menus().bar()->button("bibliotheques")->isEnabled(), !busy) << c.name;
    }
    // Leaves the state idle again so the fixture's teardown does not meet a scan or an archive
    // still marked running.
    app->state().set_scanning(false);
    app->state().set_archive_running(false);
    app->state().set_at_home(false);
}

TEST_F(MenusTest, EveryMenuReachedAndRunByKeysAlone) {
    // The collection exists before the start, so the app opens at home on the unclassified
    // library.
    create_collection(*catalogue, "Vrac");
    App& a = start(true);
    EXPECT_EQ(a.state().library(), "unclassified");
    // Alt+B opens the libraries; its mnemonic letter m picks music and enters it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_B, Qt::AltModifier);
    // Alt+B must leave the libraries menu as the active popup; any other popup, or none, fails
    // here.
    auto* open = qobject_cast<NightMenu*>(QApplication::activePopupWidget());
    ASSERT_EQ(open, menus().library_menu());
    QTest::keyClicks(open, QStringLiteral("m"));
    EXPECT_EQ(a.state().library(), "music");
    EXPECT_FALSE(a.state().at_home());

    // F10, Right to the catalogue, Return, Return: a new collection, named through the prompt.
    ui::testing::queue_string_answer(QStringLiteral("Concerts"));
    // F10 puts the keyboard on the bar's first menu. Right moves to the catalogue and Return opens
    // it. The second Return runs its first entry, the new collection.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(QApplication::activePopupWidget(), menus().catalogue_menu());
    QTest::keyClick(menus().catalogue_menu(), Qt::Key_Return);
    // The collection is created in music, the library chosen by the mnemonic above.
    auto made = collections(*catalogue, "music");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].name, "Concerts");
    // After the command the keyboard is back in the search entry, so the following Alt shortcuts
    // are sent there.
    EXPECT_EQ(QApplication::focusWidget(), search_entry(a));

    // The display menu's text commands, reached with End (the smaller text) and Up.
    QTest::keyClick(search_entry(a), Qt::Key_A, Qt::AltModifier);
    QTest::keyClick(menus().display_menu(), Qt::Key_End);
    QTest::keyClick(menus().display_menu(), Qt::Key_Up);
    QTest::keyClick(menus().display_menu(), Qt::Key_Return);
    // The offset goes from 0 to 1, so the entry reached by End then Up enlarges the text.
    EXPECT_EQ(a.state().text_offset(), 1);

    // The help windows: Alt+I, then the documentation's letter.
    bool seen = false;
    on_next_dialog([&](QWidget* dialog) {
        auto* help = qobject_cast<HelpDialog*>(dialog);
        ASSERT_NE(help, nullptr);
        // The help window opens with its text holding the focus, so the arrows and page keys
        // scroll it at once.
        EXPECT_EQ(help->focusWidget(), help->text());
        seen = true;
    });
    QTest::keyClick(search_entry(a), Qt::Key_I, Qt::AltModifier);
    QTest::keyClicks(menus().help_menu(), QStringLiteral("d"));
    // The flag proves the check ran; a dialog that never opened would leave it false.
    EXPECT_TRUE(seen);

    // The language menu: Alt+L, Down, Return switches to English.
    QTest::keyClick(search_entry(a), Qt::Key_L, Qt::AltModifier);
    // From where the menu opens, one Down lands on English.
    QTest::keyClick(menus().language_menu(), Qt::Key_Down);
    QTest::keyClick(menus().language_menu(), Qt::Key_Return);
    EXPECT_EQ(ui::locale().code(), "en");
    // The choice is also stored in the catalogue, not only applied to the running locale.
    EXPECT_EQ(ui_language(*catalogue), "en");
}

TEST_F(MenusTest, HelpWindowsShowTheirSectionsAndScrollByKeys) {
    start();
    // Three main-window sizes and the help panel each gives. 1130x680 gives 820x520, 850x480 gives
    // 766x324, and 500x300 gives 440x220.
    EXPECT_EQ(HelpDialog::panel_size({1130, 680}), QSize(820, 520));
    EXPECT_EQ(HelpDialog::panel_size({850, 480}), QSize(766, 324));
    EXPECT_EQ(HelpDialog::panel_size({500, 300}), QSize(440, 220));

    // Counts the help text's section titles, taken as the non-empty blocks whose character colour
    // is GOLD.
    auto titles_in = [](QTextEdit* text) {
        int titles = 0;
        for (QTextBlock b = text->document()->begin(); b.isValid(); b = b.next())
            if (b.charFormat().foreground().color() == GOLD.color() && !b.text().isEmpty()) ++titles;
        return titles;
    };
    // First the shortcut help (false), then the documentation (true), both in English.
    for (bool documentation : {false, true}) {
        ui::locale().change("en");
        on_next_dialog([&](QWidget* dialog) {
            auto* help = qobject_cast<HelpDialog*>(dialog);
            ASSERT_NE(help, nullptr);
            QTextEdit* text = help->text();
            // The documentation holds 16 titles and the shortcut help 9.
            EXPECT_EQ(titles_in(text), documentation ? 6 + 1 + 9 : 9);
            QString plain = text->toPlainText();
            EXPECT_TRUE(plain.contains(QString::fromStdString(msg("shortcut_help").localized("en"))));
            // Only the first 30 characters of the backup help are looked for, and they must appear
            // in the documentation only.
            EXPECT_EQ(plain.contains(QString::fromStdString(msg("help_backup").localized("en").substr(0, 30))),
                      documentation);
            EXPECT_TRUE(text->isReadOnly());
            // The panel holding the text is sized by panel_size from the main window's current
            // size.
            EXPECT_EQ(text->parentWidget()->size(), HelpDialog::panel_size(window->size()));
            QTest::keyClick(text, Qt::Key_End);
            EXPECT_EQ(text->verticalScrollBar()->value(), text->verticalScrollBar()->maximum());
            QTest::keyClick(text, Qt::Key_Home);
            EXPECT_EQ(text->verticalScrollBar()->value(), 0);
            // Tab leaves the read-only text for the default button and does not stay inside the
            // text.
            QTest::keyClick(text, Qt::Key_Tab);
            EXPECT_EQ(help->focusWidget(), help->default_button());
        });
        // run() blocks in the modal loop, where the queued check runs and then cancels the dialog.
        HelpDialog(window.get(), documentation).run();
    }

    // The about box: the site button has the focus; a refused address shows the error only.
    ui::testing::set_url_opener([](const QUrl&) { return false; });
    // The acknowledgement answers the error message that the refused site produces.
    ui::testing::queue_acknowledgement();
    on_next_dialog([&](QWidget* dialog) {
        auto* about = qobject_cast<AboutDialog*>(dialog);
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->focusWidget(), about->site_button());
        QTest::keyClick(about->site_button(), Qt::Key_Return);
        // The error leaves the about box open behind it.
        EXPECT_TRUE(about->isVisible());
    });
    AboutDialog(window.get()).run();
    // An empty opener removes the refusing one so later tests are not affected.
    ui::testing::set_url_opener({});
    // The error dialog's title is the site message and its body the error message, both formatted
    // with the brand parameter in English.
    EXPECT_EQ(last_dialog(), (QString::fromStdString(msg("brand_site", {{"brand", "Verdanel"}}).localized("en")) +
                              QStringLiteral(" | ") +
                              QString::fromStdString(msg("brand_site_error", {{"brand", "Verdanel"}}).localized("en")))
                                 .toStdString());
}

TEST_F(MenusTest, CollectionNamesAreCheckedAndNothingIsWrittenOnRefusal) {
    // The collection already named "Poèmes" makes the first attempt below a duplicate.
    std::int64_t poems = create_collection(*catalogue, "Poèmes", "books");
    App& a = start(true);
    ui::testing::queue_string_answer(QStringLiteral("Poèmes"));
    ui::testing::queue_acknowledgement();
    a.collection_commands().new_collection();
    // The refusal is shown under the new-collection title with the duplicate-name message.
    EXPECT_EQ(last_dialog(), fr("nouvelle_collection_2") + " | " + fr("ce_nom_de_collection_est_deja_utilise"));
    // A name of blanks only is treated as no name at all.
    ui::testing::queue_string_answer(QStringLiteral("   "));
    ui::testing::queue_acknowledgement();
    a.collection_commands().new_collection();
    EXPECT_EQ(last_dialog(), fr("nouvelle_collection_2") + " | " + fr("donnez_un_nom_a_la_collection"));
    // Both refusals wrote nothing, and the app stays at home.
    EXPECT_EQ(collections(*catalogue).size(), 1u);
    EXPECT_TRUE(a.state().at_home());

    // Cancelling asks nothing more; a good name creates in the current library and leaves home.
    ui::testing::queue_string_answer(std::nullopt);
    a.collection_commands().new_collection();
    // Surrounding blanks are trimmed, so "  Romans " is stored as "Romans".
    ui::testing::queue_string_answer(QStringLiteral("  Romans "));
    a.collection_commands().new_collection();
    EXPECT_FALSE(a.state().at_home());
    auto rows = collections(*catalogue, "books");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].name, "Romans");

    ui::testing::queue_string_answer(QStringLiteral("Romans"));
    ui::testing::queue_acknowledgement();
    // Renaming to a name already used in the same library is refused like a creation.
    a.collection_commands().rename_collection(CollectionRow{poems, "Poèmes", "books"});
    EXPECT_EQ(last_dialog(), fr("renommer_la_collection_2") + " | " + fr("ce_nom_de_collection_est_deja_utilise"));
    ui::testing::queue_string_answer(QStringLiteral("Poésie"));
    a.collection_commands().rename_collection(CollectionRow{poems, "Poèmes", "books"});
    EXPECT_EQ(collections(*catalogue, "books")[0].name, "Poésie");
    const auto& asked = ui::testing::asked_dialogs();
    // The last recorded dialog is the name prompt itself, so the successful rename showed no error
    // after it.
    EXPECT_EQ(asked.back().message.toStdString(), fr("nom_de_la_collection"));

    // Busy: nothing is asked.
    std::size_t before = asked.size();
    a.state().set_scanning(true);
    a.collection_commands().new_collection();
    a.collection_commands().delete_collection(CollectionRow{poems, "Poésie", "books"});
    a.collection_commands().add_root(poems);
    a.state().set_scanning(false);
    EXPECT_EQ(ui::testing::asked_dialogs().size(), before);
}

TEST_F(MenusTest, RefileAndDeleteCollections) {
    std::int64_t romans = create_collection(*catalogue, "Romans", "books");
    App& a = start();
    // Moving asks nothing and reports the target library's name in the status bar.
    a.collection_commands().move_collection(romans, "movies");
    EXPECT_EQ(collections(*catalogue, "movies").size(), 1u);
    EXPECT_EQ(a.status().status_text().toStdString(), msg("collection_moved", {{"library", msg("films")}}).french());

    // A "no" to the confirmation deletes nothing; the prompt names the collection.
    ui::testing::queue_yes_no_answer(false);
    a.collection_commands().delete_collection(CollectionRow{romans, "Romans", "movies"});
    EXPECT_EQ(collections(*catalogue).size(), 1u);
    const auto& asked = ui::testing::asked_dialogs();
    EXPECT_EQ(asked.back().message.toStdString(), msg("delete_collection_prompt", {{"name", "Romans"}}).french());
    ui::testing::queue_yes_no_answer(true);
    a.collection_commands().delete_collection(CollectionRow{romans, "Romans", "movies"});
    // The confirmed delete runs as a worker write, so the catalogue is read only after it ends.
    expect_write_aside("suppression_de_la_collection");
    EXPECT_TRUE(collections(*catalogue).empty());
    EXPECT_EQ(a.status().status_text().toStdString(), fr("collection_supprimee_du_catalogue_local"));

    // Deleted again: the worker's failure is shown under the command's title.
    ui::testing::queue_yes_no_answer(true);
    ui::testing::queue_acknowledgement();
    // The id is already gone, so the worker fails and its error is acknowledged through the queued
    // answer.
    a.collection_commands().delete_collection(CollectionRow{romans, "Romans", "movies"});
    expect_write_aside("suppression_de_la_collection");
    EXPECT_EQ(ui::testing::asked_dialogs().back().title.toStdString(), fr("supprimer_la_collection_2"));
    // The message is formatted with an empty error, so only its fixed text is compared as a prefix
    // of the status.
    EXPECT_TRUE(a.status().status_text().startsWith(QString::fromStdString(
        msg("operation_interrupted", {{"error", ""}}).french())));

    // A collection deleted meanwhile: the refile fails and says why.
    ui::testing::queue_acknowledgement();
    // Moving a collection that no longer exists fails under the refile title.
    a.collection_commands().move_collection(romans, "music");
    EXPECT_EQ(ui::testing::asked_dialogs().back().title.toStdString(), fr("rattacher_la_collection"));
}

TEST_F(MenusTest, SourceFoldersAddedRemovedAndRelocated) {
    std::int64_t books = create_collection(*catalogue, "Livres", "books");
    App& a = start();
    std::filesystem::path shelf = folder("shelf");
    answer_folder(shelf);
    // The chooser answers with the shelf folder, which becomes the collection's first source.
    a.collection_commands().add_root(books);
    std::vector<RootRow> added = roots(*catalogue, books);
    // On failure the last dialog is printed to show why the folder was refused.
    ASSERT_EQ(added.size(), 1u) << last_dialog();
    // The new source folder is scanned at once; the tree shows it when the scan ends.
    EXPECT_TRUE(a.state().scanning());
    // The scan may take up to 20 seconds; the tree node is looked for only once it ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a.state().scanning(); }, 20000));
    EXPECT_TRUE(a.sources().model().find("root-" + std::to_string(added[0].id)).isValid());
    // The row is read again after the scan, so later state comparisons use what the scan stored.
    added = roots(*catalogue, books);

    // The chooser still answers the shelf, so this second add is refused as a duplicate.
    ui::testing::queue_acknowledgement();
    a.collection_commands().add_root(books);
    EXPECT_EQ(last_dialog(), fr("source") + " | " + fr("ce_dossier_est_deja_dans_la_collection"));
    EXPECT_EQ(roots(*catalogue, books).size(), 1u);

    // A folder that holds the catalogue's own folder is refused.
    answer_folder(dir.path());
    ui::testing::queue_acknowledgement();
    a.collection_commands().add_root(books);
    EXPECT_EQ(last_dialog(), fr("source") + " | " + fr("ce_dossier_contient_les_donnees_de_lapplication"));

    // Cancelling the chooser does nothing.
    ui::testing::set_file_dialog_answerer([](const RenderedFileDialog&) { return QString(); });
    std::size_t asked = ui::testing::asked_dialogs().size();
    a.collection_commands().add_root(books);
    a.collection_commands().relocate(added[0]);
    // Neither command records a dialog when the chooser is cancelled.
    EXPECT_EQ(ui::testing::asked_dialogs().size(), asked);

    // Relocating to another folder than the source's own is refused; the source keeps its state.
    answer_folder(folder("elsewhere"));
    ui::testing::queue_acknowledgement();
    a.collection_commands().relocate(added[0]);
    EXPECT_EQ(ui::testing::asked_dialogs().back().title.toStdString(), fr("relocalisation"));
    // The refused relocation leaves the source's stored state as it was after the scan.
    EXPECT_EQ(roots(*catalogue, books)[0].state, added[0].state);
    // Relocating to the source's own folder is accepted and asks for a synchronisation in the
    // status bar.
    answer_folder(shelf);
    a.collection_commands().relocate(roots(*catalogue, books)[0]);
    EXPECT_EQ(a.status().status_text().toStdString(), fr("source_relocalisee_lancez_synchroniser_pour"));

    // Refusing the confirmation keeps the source.
    ui::testing::queue_yes_no_answer(false);
    a.collection_commands().remove_root(roots(*catalogue, books)[0]);
    EXPECT_EQ(roots(*catalogue, books).size(), 1u);
    ui::testing::queue_yes_no_answer(true);
    a.collection_commands().remove_root(roots(*catalogue, books)[0]);
    expect_write_aside("retrait_du_dossier_source");
    EXPECT_TRUE(roots(*catalogue, books).empty());
    EXPECT_EQ(a.status().status_text().toStdString(), fr("dossier_retire_de_la_collection"));
}

// A context-menu request on the tree node with that id, as the right button makes it.
ContextRequest on_node(App& a, const std::string& id, bool keyboard = false) {
    QTreeView* tree = tree_view(a);
    QModelIndex index = a.sources().model().find(id);
    tree->scrollTo(index);
    QPoint point = tree->visualRect(index).center();
    return ContextRequest{tree->viewport(), point, tree->viewport()->mapToGlobal(point), keyboard};
}

// The current popup as a NightMenu, or null when none is open or it is another kind of popup.
NightMenu* open_menu() { return qobject_cast<NightMenu*>(QApplication::activePopupWidget()); }

TEST_F(MenusTest, TreeMenusActOnTheNodeUnderThePointer) {
    std::int64_t empty = create_collection(*catalogue, "Vide", "books");
    std::int64_t filled = create_collection(*catalogue, "Pleine", "books");
    add_root(*catalogue, filled, folder("pleine"));
    App& a = start();
    // The selection before any menu, compared later to show that opening a menu does not move it.
    const SourceNode* before = a.sources().selected_node();
    ASSERT_NE(before, nullptr);
    std::string selected = before->id;

    // A collection without source folders cannot be synchronised; the selection stays.
    a.sources().show_context_menu(on_node(a, "collection-" + std::to_string(empty)));
    NightMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    // The collection menu has five entries. The last one, at index 4, is the refile submenu used
    // below.
    EXPECT_EQ(menu->size(), 5);
    EXPECT_FALSE(menu->enabled(menu->index("synchroniser_la_collection")));
    EXPECT_EQ(a.sources().selected_node()->id, selected);
    NightMenu* libraries = menu->submenu(menu->index("rattacher_a_une_bibliotheque"));
    // The refile submenu lists the three other libraries and never the collection's own.
    ASSERT_EQ(libraries->size(), 3);
    EXPECT_EQ(libraries->index("livres"), -1);
    menu->close_popup();

    // From the keyboard the first entry is highlighted; the refile entry moves the collection.
    a.sources().show_context_menu(on_node(a, "collection-" + std::to_string(filled), true));
    menu = open_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->active(), 0);
    EXPECT_TRUE(menu->enabled(menu->index("synchroniser_la_collection")));
    // End reaches the refile entry at index 4. Right opens its submenu, whose first entry is
    // movies.
    QTest::keyClick(menu, Qt::Key_End);
    QTest::keyClick(menu, Qt::Key_Right);
    ASSERT_EQ(open_menu(), menu->submenu(4));
    QTest::keyClick(open_menu(), Qt::Key_Return);  // movies
    EXPECT_EQ(collections(*catalogue, "movies").size(), 1u);
    // Moved to movies, the collection drops out of this tree.
    EXPECT_FALSE(a.sources().model().find("collection-" + std::to_string(filled)).isValid());

    // Fixed nodes have no menu; while busy no menu opens.
    a.sources().show_context_menu(on_node(a, "all"));
    EXPECT_EQ(open_menu(), nullptr);
    a.state().set_scanning(true);
    a.sources().show_context_menu(on_node(a, "collection-" + std::to_string(empty)));
    EXPECT_EQ(open_menu(), nullptr);
    a.state().set_scanning(false);
}

TEST_F(MenusTest, ARightClickInTheTreeOpensTheNodesMenuAndLeavesTheSelection) {
    std::int64_t collection = create_collection(*catalogue, "Pleine", "books");
    App& a = start();
    a.sources().open_shelves();
    QTreeView* tree = tree_view(a);
    const std::string selected = a.sources().selected_node()->id;
    const QModelIndex current = tree->currentIndex();
    int scopes = 0;
    // Counts scope changes, so that a right click that moved the shown scope would be caught.
    QObject::connect(&a.sources(), &SourceTree::scope_changed, [&] { ++scopes; });
    struct Case {
        std::string node;
        bool menu;
    };
    // A change shelf has no menu: the click does nothing at all.
    const Case cases[] = {{"collection-" + std::to_string(collection), true}, {"new", false}, {"shelves", true}};
    for (const Case& c : cases) {
        QModelIndex index = a.sources().model().find(c.node);
        ASSERT_TRUE(index.isValid()) << c.node;
        tree->scrollTo(index);
        // As the window system delivers it: the press, the menu request, the release.
        QPoint point = tree->visualRect(index).center();
        // The press, the context-menu event and the release are sent in that order to the
        // viewport, as a real right click delivers them.
        QTest::mousePress(tree->viewport(), Qt::RightButton, {}, point);
        QContextMenuEvent request(QContextMenuEvent::Mouse, point, tree->viewport()->mapToGlobal(point));
        QApplication::sendEvent(tree->viewport(), &request);
        QTest::mouseRelease(tree->viewport(), Qt::RightButton, {}, point);
        EXPECT_EQ(open_menu() != nullptr, c.menu) << c.node;
        // Any open menu is closed before the next case so open_menu() does not see a stale one.
        if (NightMenu* menu = open_menu()) menu->close_popup();
        // Neither the selection, the tree's current index nor the scope moved, whether or not a
        // menu opened.
        EXPECT_EQ(a.sources().selected_node()->id, selected) << c.node;
        EXPECT_EQ(tree->currentIndex(), current) << c.node;
        EXPECT_EQ(scopes, 0) << c.node;
    }
    // The left button still selects.
    QModelIndex shelf = a.sources().model().find("new");
    // A left click on the same shelf selects it and changes the scope exactly once.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(shelf).center());
    EXPECT_EQ(a.sources().selected_node()->id, "new");
    EXPECT_EQ(scopes, 1);
}

TEST_F(MenusTest, ScreenReadersHearWhichNodeATreeMenuIsFor) {
    std::int64_t filled = create_collection(*catalogue, "Pleine", "books");
    add_root(*catalogue, filled, folder("pleine"));
    // Creates the tag "polar" in books. The empty optional on failure is caught by the ASSERT
    // below.
    std::optional<std::int64_t> polar = change_tag(*catalogue, "books", "polar");
    ASSERT_TRUE(polar);
    App& a = start();
    a.sources().open_shelves();
    // With the events, the spy also fails the test on any menu that opens unnamed.
    std::optional<ombrelis::testing::AccessibilitySpy> spy;
    if (ombrelis::testing::AccessibilitySpy::available()) spy.emplace();
    // One node of each kind that has a menu: a collection, a source folder, the tag shelves and a
    // tag.
    for (const std::string& node : {"collection-" + std::to_string(filled), "root-" + std::to_string(roots(*catalogue, filled)[0].id),
                                    std::string("shelves"), "tag-" + std::to_string(*polar)}) {
        QModelIndex index = a.sources().model().find(node);
        ASSERT_TRUE(index.isValid()) << node;
        a.sources().show_context_menu(on_node(a, node));
        NightMenu* menu = open_menu();
        ASSERT_NE(menu, nullptr) << node;
        // Named after the node as the tree shows it.
        std::string shown = a.sources().model().data(index).toString().toStdString();
        EXPECT_EQ(ombrelis::testing::AccessibilitySpy::spoken_name(menu).toStdString(),
                  msg("menu_contextuel", {{"name", shown}}).french())
            << node;
        menu->close_popup();
    }
}

TEST_F(MenusTest, TagsMadeRenamedAndDeletedFromTheShelves) {
    create_collection(*catalogue, "Romans", "books");
    App& a = start();
    // "shelves": a new tag, which sorts by folded name after the change shelves.
    for (const char* name : {"polar", "Aventure"}) {
        // The shelves menu has a single entry, a new tag. Opened as by the pointer, it needs Down
        // to highlight that entry before Return runs it.
        a.sources().show_context_menu(on_node(a, "shelves"));
        NightMenu* menu = open_menu();
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->size(), 1);
        ui::testing::queue_string_answer(QString::fromUtf8(name));
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    }
    // Tags come back sorted by folded name, so "Aventure" comes before "polar".
    std::vector<TagRow> made = tags(*catalogue, "books");
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].name, "Aventure");
    QModelIndex shelves = a.sources().model().find("shelves");
    EXPECT_TRUE(tree_view(a)->isExpanded(shelves));
    // Row 2 under the shelves is the first tag, after the two change shelves at rows 0 and 1.
    EXPECT_EQ(a.sources().model().index(2, 0, shelves), a.sources().model().find("tag-" + std::to_string(made[0].id)));

    // A name already used: the error under "classement", nothing written.
    a.sources().show_context_menu(on_node(a, "shelves"));
    // The name differs from "polar" only in case, and it is still refused.
    ui::testing::queue_string_answer(QStringLiteral("POLAR"));
    ui::testing::queue_acknowledgement();
    // Runs the single entry directly; the queued answers serve its prompt and the error.
    open_menu()->invoke(0);
    EXPECT_EQ(last_dialog(), fr("classement") + " | " + fr("ce_nom_de_tag_existe_deja_dans_cette"));
    EXPECT_EQ(tags(*catalogue, "books").size(), 2u);

    // Renaming the shown tag renames its node and the title; deleting it shows "all".
    std::string polar = "tag-" + std::to_string(made[1].id);
    // Making the tag the current index shows it as the scope, so its rename must reach the scope
    // label.
    tree_view(a)->selectionModel()->setCurrentIndex(a.sources().model().find(polar),
                                                        QItemSelectionModel::ClearAndSelect);
    a.sources().show_context_menu(on_node(a, polar));
    NightMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    ui::testing::queue_string_answer(QStringLiteral("Policier"));
    menu->invoke(menu->index("renommer_le_tag"));
    EXPECT_EQ(ui::testing::asked_dialogs().back().message.toStdString(), fr("nom_du_tag"));
    EXPECT_TRUE(scope_label(a)->text().endsWith(QStringLiteral("Policier")));
    EXPECT_EQ(a.sources().model().data(a.sources().model().find(polar)).toString(), QStringLiteral("Policier"));

    a.sources().show_context_menu(on_node(a, polar));
    // Refusing the confirmation keeps both tags.
    ui::testing::queue_yes_no_answer(false);
    open_menu()->invoke(open_menu()->index("supprimer_le_tag"));
    EXPECT_EQ(tags(*catalogue, "books").size(), 2u);
    a.sources().show_context_menu(on_node(a, polar));
    ui::testing::queue_yes_no_answer(true);
    open_menu()->invoke(open_menu()->index("supprimer_le_tag"));
    EXPECT_EQ(tags(*catalogue, "books").size(), 1u);
    // Deleting the shown tag moves the selection to "all", so the scope never points at a tag that
    // is gone.
    EXPECT_EQ(a.sources().selected_node()->id, "all");
    EXPECT_FALSE(a.sources().model().find(polar).isValid());
}

}  // namespace
}  // namespace ombrelis::ui
