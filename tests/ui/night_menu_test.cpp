// Popup menus and the menu bar: the entry model, mnemonics per language, the keyboard model of
// an open menu, geometry, and the bar's Alt, F10, mnemonic and switching rules.
#include "ui/night_menu.hpp"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/ui/accessibility_spy.hpp"
#include "ui/accessible.hpp"
#include "ui/chrome.hpp"
#include "ui/localized.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {
namespace {

// Returns the open popup as a NightMenu, or null when no popup is open or the popup is another
// widget type, because qobject_cast yields null on a type mismatch.
NightMenu* active_popup() { return qobject_cast<NightMenu*>(QApplication::activePopupWidget()); }

// Moves the pointer to `global` over `widget` and waits until the move has been delivered: Windows
// posts it as a message of its own, after the cursor has moved.
void point_at(QWidget* widget, QPoint global) {
    // Watch is an application-wide filter that only records whether a MouseMove at exactly the
    // target global point has arrived; it returns false, so every event is still delivered
    // normally.
    struct Watch : QObject {
        QPoint at;
        bool seen = false;
        bool eventFilter(QObject*, QEvent* event) override {
            // The exact point comparison keeps a move to some other point, such as one still
            // queued from an earlier call, from counting as the awaited one.
            if (event->type() == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->globalPosition().toPoint() == at)
                seen = true;
            return false;
        }
    } watch;
    watch.at = global;
    // Installed before the move is sent, so the posted event cannot be delivered before anyone is
    // watching for it.
    qApp->installEventFilter(&watch);
    QTest::mouseMove(widget, widget->mapFromGlobal(global));
    // Processes events for up to 5000 ms; on timeout the failure names the point, but the function
    // still goes on to remove the filter.
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.seen; }, 5000)) << "no move to " << global.x() << "," << global.y();
    // Must run before `watch` leaves scope, or the application would keep filtering through a
    // destroyed object.
    qApp->removeEventFilter(&watch);
}

// Sends one press and release of `k` with the given modifiers to `widget`.
void key(QWidget* widget, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(widget, k, mods);
}

// Each test gets a fresh themed 800x500 window holding one line edit with the focus, so "focus
// came back" checks compare against `entry`.
class MenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        ombrelis::testing::load_project_messages();
        window = std::make_unique<QWidget>();
        use_theme(window.get());
        window->resize(800, 500);
        auto* layout = new QVBoxLayout(window.get());
        entry = new QLineEdit(window.get());
        layout->addWidget(entry);
        window->show();
        // Popups, focus and key handling need a shown window, so the test stops here if it never
        // becomes exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Activating the window and focusing the field gives every test the same starting point
        // for focus and key delivery.
        QApplication::setActiveWindow(window.get());
        entry->setFocus();
    }
    void TearDown() override {
        while (QWidget* p = QApplication::activePopupWidget()) p->hide();
        // Destroying the window also deletes the menus and bar the tests create with it as parent.
        window.reset();
        // Several tests switch language, so the locale goes back to "fr" for the next one.
        ui::locale().change("fr");
    }
    std::unique_ptr<QWidget> window;
    QLineEdit* entry = nullptr;
};

// Radiobuttons write their value into the bound variable, checkbuttons toggle their flag, and
// disabled commands and separators run nothing.
TEST_F(MenuTest, EntriesRunLikeAMenuDoes) {
    auto* menu = new NightMenu(window.get());
    std::string library = "books";
    bool details = false;
    std::vector<std::string> ran;
    int books = menu->add_radiobutton(msg("livres"), bind_text(library), "books", [&] { ran.push_back("books"); }, 0);
    // This callback records the variable's current value, so finding "movies" in `ran` shows the
    // variable is written before the callback runs.
    int movies = menu->add_radiobutton(msg("films"), bind_text(library), "movies", [&] { ran.push_back(library); }, 0);
    int sep = menu->add_separator();
    int check = menu->add_checkbutton(msg("volet_de_details"), bind_flag(details), [&] { ran.push_back("check"); });
    int quit = menu->add_command(msg("quitter"), [&] { ran.push_back("quit"); });

    // index finds an entry by the text given for its label and returns -1 when none matches.
    EXPECT_EQ(menu->index("films"), movies);
    EXPECT_EQ(menu->index("inconnu"), -1);
    EXPECT_EQ(menu->kind(sep), EntryKind::separator);
    // A radiobutton reads as checked when the bound variable equals its value: `library` starts as
    // "books".
    EXPECT_TRUE(menu->checked(books));
    EXPECT_FALSE(menu->checked(movies));

    // Both radiobuttons read the same variable, so writing "movies" checks one and unchecks the
    // other in a single step.
    menu->invoke(movies);
    EXPECT_EQ(library, "movies");
    EXPECT_TRUE(menu->checked(movies));
    EXPECT_FALSE(menu->checked(books));
    // Two invokes toggle the flag on, then off, and each one runs the callback.
    menu->invoke(check);
    EXPECT_TRUE(details);
    menu->invoke(check);
    EXPECT_FALSE(details);
    // Neither the disabled command nor the separator adds to `ran`, so it ends with only the radio
    // callback and two check callbacks.
    menu->set_enabled(quit, false);
    menu->invoke(quit);
    menu->invoke(sep);
    EXPECT_EQ(ran, (std::vector<std::string>{"movies", "check", "check"}));

    // An unreadable variable draws as unchecked.
    int broken = menu->add_checkbutton(std::string("x"), Variable{[]() -> std::string { throw std::runtime_error("no"); },
                                                                  [](const std::string&) {}, nullptr},
                                       [] {});
    // The getter throws; checked reports false rather than letting the exception out.
    EXPECT_FALSE(menu->checked(broken));
}

// One entry gets a different mnemonic letter in each language, while an entry added without the
// trailing argument gets none.
TEST_F(MenuTest, MnemonicsFollowTheLanguageTable) {
    auto* menu = new NightMenu(window.get());
    int music = menu->add_command(msg("musiques"), [] {}, 0);
    int about = menu->add_command(msg("about", {{"name", "Ombrelis"}}), [] {}, 2);
    int bare_music = menu->add_command(msg("musiques"), [] {});
    struct Case {
        const char* language;
        int entry;
        QChar letter;
    };
    // Each case gives a language, an entry and the lowercased letter expected at that entry's
    // mnemonic position.
    const Case cases[] = {{"fr", music, u'm'}, {"en", music, u's'}, {"es", music, u'm'},
                          {"fr", about, u'p'}, {"en", about, u'o'}, {"es", about, u'c'}};
    for (const Case& c : cases) {
        ui::locale().change(c.language);
        // mnemonic is read again after each language change and is a character position in
        // rendered_label.
        int at = menu->mnemonic(c.entry);
        ASSERT_GE(at, 0) << c.language;
        EXPECT_EQ(menu->rendered_label(c.entry).at(at).toLower(), c.letter) << c.language;
        // Without the trailing argument, mnemonic is -1 in every language.
        EXPECT_EQ(menu->mnemonic(bare_music), -1) << c.language;
    }
    // Existing ampersands are doubled so they show literally, and the character at index 2 of the
    // unescaped text gets one ampersand before it. Worked through, "A&B" with index 2 ('B')
    // becomes "A&&" followed by "&B", which gives "A&&&B".
    EXPECT_EQ(with_mnemonic(QStringLiteral("A&B"), 2), QStringLiteral("A&&&B"));
}

TEST_F(MenuTest, KeyboardModel) {
    auto* menu = new NightMenu(window.get());
    std::vector<int> ran;
    int a = menu->add_command(std::string("Alpha"), [&] { ran.push_back(0); }, 0);
    menu->add_separator();
    int b = menu->add_command(std::string("Beta"), [&] { ran.push_back(1); }, 0);
    int c = menu->add_command(std::string("Bravo"), [&] { ran.push_back(2); }, 0);
    int d = menu->add_command(std::string("Delta"), [&] { ran.push_back(3); }, 0);
    // Delta is disabled, so every move below must pass over it.
    menu->set_enabled(d, false);

    // Opened by the pointer nothing is selected; Up then selects the last enabled entry.
    menu->tk_popup(window->mapToGlobal(QPoint(20, 20)));
    ASSERT_EQ(active_popup(), menu);
    EXPECT_EQ(menu->active(), -1);
    // With nothing active, Up goes to the last enabled entry; Delta is disabled, so that is Bravo.
    key(menu, Qt::Key_Up);
    EXPECT_EQ(menu->active(), c);
    key(menu, Qt::Key_Down);  // wraps, skipping the separator
    EXPECT_EQ(menu->active(), a);
    key(menu, Qt::Key_Down);
    EXPECT_EQ(menu->active(), b);
    // End and Home go to the last and first enabled entries, again passing over Delta.
    key(menu, Qt::Key_End);
    EXPECT_EQ(menu->active(), c);
    key(menu, Qt::Key_Home);
    EXPECT_EQ(menu->active(), a);
    // A disabled entry's letter does nothing; a letter picks the first enabled match.
    QTest::keyClicks(menu, QStringLiteral("d"));
    EXPECT_TRUE(menu->isVisible());
    // 'B' matches both Beta and Bravo; only the first enabled match, Beta, runs, and the menu
    // closes and gives the focus back to the field.
    QTest::keyClicks(menu, QStringLiteral("B"));
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(ran, std::vector<int>{1});
    EXPECT_EQ(QApplication::focusWidget(), entry);

    // Keyboard mode selects the first enabled entry; Return runs it.
    menu->tk_popup(window->mapToGlobal(QPoint(20, 20)), true);
    EXPECT_EQ(menu->active(), a);
    key(menu, Qt::Key_Return);
    EXPECT_EQ(ran, (std::vector<int>{1, 0}));

    // Tab closes without running anything.
    menu->tk_popup(window->mapToGlobal(QPoint(20, 20)), true);
    // Tab closes the menu, and `ran` keeps its two earlier entries.
    key(menu, Qt::Key_Tab);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(ran.size(), 2u);
}

// With no enabled entry, the arrows, Home, End and Return leave nothing active and the menu open;
// only Escape closes it.
TEST_F(MenuTest, AllDisabledMenuOnlyCloses) {
    auto* menu = new NightMenu(window.get());
    int a = menu->add_command(std::string("Alpha"), [] {}, 0);
    menu->set_enabled(a, false);
    menu->tk_popup(window->mapToGlobal(QPoint(20, 20)), true);
    for (Qt::Key k : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Home, Qt::Key_End, Qt::Key_Return}) {
        key(menu, k);
        EXPECT_EQ(menu->active(), -1);
        EXPECT_TRUE(menu->isVisible());
    }
    key(menu, Qt::Key_Escape);
    EXPECT_FALSE(menu->isVisible());
}

TEST_F(MenuTest, SubmenusOpenByRightAndCloseByLeftOrEscape) {
    auto* menu = new NightMenu(window.get());
    // The submenu is parented to the menu it cascades from.
    auto* sub = new NightMenu(menu);
    bool ran = false;
    sub->add_command(std::string("Inner"), [&] { ran = true; }, 0);
    menu->add_command(std::string("Outer"), [] {}, 0);
    // The cascade is added after Outer, so it is index 1: the keyboard-mode open activates Outer,
    // and one Down reaches it.
    int cascade = menu->add_cascade(std::string("More"), sub, 0);
    menu->tk_popup(window->mapToGlobal(QPoint(20, 20)), true);
    key(menu, Qt::Key_Down);
    EXPECT_EQ(menu->active(), cascade);
    // Reaching the cascade opens nothing: the keys stay with this level, and Right opens the
    // submenu with its first entry active.
    EXPECT_FALSE(sub->isVisible());
    ASSERT_EQ(active_popup(), menu);
    // Right goes to the active popup, which is still the top menu at this point.
    key(active_popup(), Qt::Key_Right);
    ASSERT_EQ(active_popup(), sub);
    EXPECT_EQ(sub->active(), 0);
    // root() of a submenu returns the top menu it hangs from.
    EXPECT_EQ(sub->root(), menu);
    // The submenu starts three pixels inside its parent's right edge.
    EXPECT_EQ(sub->geometry().left(), menu->geometry().left() + menu->width() - 3);
    key(sub, Qt::Key_Left);
    EXPECT_FALSE(sub->isVisible());
    EXPECT_TRUE(menu->isVisible());
    key(menu, Qt::Key_Right);
    // Escape in the submenu closes only that level; the parent stays open.
    key(sub, Qt::Key_Escape);
    EXPECT_TRUE(menu->isVisible());
    // Its mnemonic opens the submenu, whose mnemonic runs the entry and closes everything.
    QTest::keyClicks(menu, QStringLiteral("m"));
    ASSERT_EQ(active_popup(), sub);
    QTest::keyClicks(sub, QStringLiteral("i"));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(menu->isVisible());
    // Running a leaf entry closes the whole chain, so no popup is left.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(MenuTest, GeometryFollowsTheMenuFont) {
    auto* menu = new NightMenu(window.get());
    menu->add_command(std::string("A"), [] {});
    menu->add_separator();
    menu->add_command(std::string("An entry with a fairly long label to measure"), [] {});
    menu->tk_popup(window->mapToGlobal(QPoint(20, 20)));
    QFontMetrics fm(menu->font());
    // The row height is the font's line spacing plus 12; for example, a line spacing of 16 gives
    // rows 28 high.
    EXPECT_EQ(menu->row_height(), fm.lineSpacing() + 12);
    QRect first = menu->actionGeometry(menu->action(0));
    // The first row begins 4 pixels below the menu's top.
    EXPECT_EQ(first.top(), 4);
    EXPECT_EQ(first.height(), menu->row_height());
    // A separator row is 9 pixels high whatever the font.
    EXPECT_EQ(menu->actionGeometry(menu->action(1)).height(), 9);
    int label = fm.horizontalAdvance(QStringLiteral("An entry with a fairly long label to measure"));
    // Width is the label's advance plus 61, but never below 142, within 2 pixels: a 300-pixel
    // label gives 361, and a 50-pixel label gives 142.
    EXPECT_NEAR(menu->width(), std::max(142, label + 61), 2);
    // QRect's bottom() is inclusive, hence the + 1; the 5 more pixels are a bottom margin below
    // the last row.
    EXPECT_EQ(menu->height(), menu->actionGeometry(menu->action(2)).bottom() + 1 + 5);
    // Hidden so that the next popup opens on its own.
    menu->hide();

    // A small menu is 142 wide; opened near the screen's corner it stays inside the work area.
    auto* small = new NightMenu(window.get());
    small->add_command(std::string("A"), [] {});
    QRect area = window->screen()->availableGeometry();
    // Opening 5 pixels from the work area's bottom-right corner forces the popup to move to fit.
    small->tk_popup(area.bottomRight() - QPoint(5, 5));
    EXPECT_EQ(small->width(), 142);
    EXPECT_TRUE(area.contains(small->geometry())) << small->geometry().x() << "," << small->geometry().y();
}

TEST_F(MenuTest, OpeningAnotherPopupClosesTheFirst) {
    auto* one = new NightMenu(window.get());
    one->add_command(std::string("A"), [] {});
    auto* two = new NightMenu(window.get());
    two->add_command(std::string("B"), [] {});
    one->tk_popup(window->mapToGlobal(QPoint(10, 10)));
    // open_popup reports the popup open for the given window; opening a second popup replaces the
    // first.
    EXPECT_EQ(NightMenu::open_popup(window.get()), one);
    two->tk_popup(window->mapToGlobal(QPoint(10, 10)));
    EXPECT_FALSE(one->isVisible());
    EXPECT_EQ(NightMenu::open_popup(window.get()), two);
}

// --- menu bar ---

TEST_F(MenuTest, QtsOwnEditMenuIsNamedAfterItsField) {
    // Qt's own line-edit context menu takes an accessible name built from its field's name.
    install_accessibility();
    entry->setAccessibleName(QStringLiteral("Recherche"));
    std::optional<ombrelis::testing::AccessibilitySpy> spy;
    // The spy works only where the platform allows it; without it, only the spoken name is
    // checked.
    if (ombrelis::testing::AccessibilitySpy::available()) spy.emplace();
    QPoint at = entry->rect().center();
    // A keyboard-reason context-menu request sent straight to the field makes QLineEdit open its
    // standard edit menu as a popup.
    QContextMenuEvent request(QContextMenuEvent::Keyboard, at, entry->mapToGlobal(at));
    QApplication::sendEvent(entry, &request);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    // The expected name is the French rendering of "menu_contextuel" with the field's name filled
    // in.
    QString name = QString::fromStdString(msg("menu_contextuel", {{"name", "Recherche"}}).french());
    EXPECT_EQ(ombrelis::testing::AccessibilitySpy::spoken_name(menu), name);
    if (spy) {
        // When the spy runs, the last PopupMenuStart for this menu carries the same name.
        auto opened = spy->of(QAccessible::PopupMenuStart, menu);
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(opened.back().name, name);
    }
    menu->hide();
}

// Adds a bar of six menus, each with two commands, where the first command records its key in
// `ran`, so tests can tell which menu ran.
class BarTest : public MenuTest {
protected:
    void SetUp() override {
        MenuTest::SetUp();
        const char* keys[] = {"bibliotheques", "catalogue", "recherche", "affichage", "langue", "aide"};
        std::vector<MenuBar::Entry> entries;
        for (const char* k : keys) {
            auto* menu = new NightMenu(window.get());
            // `k` points to a string literal, so capturing the pointer by value stays valid for
            // the whole test.
            menu->add_command(std::string(k) + " one", [this, k] { ran.push_back(k); });
            menu->add_command(std::string(k) + " two", [] {});
            entries.push_back({msg(k), menu});
        }
        bar = new MenuBar(window.get(), window.get(), entries, {{"aide", 1}});
        // Puts the bar above the field, then processes events so the layout settles before the
        // tests read focus or geometry.
        qobject_cast<QVBoxLayout*>(window->layout())->insertWidget(0, bar);
        QApplication::processEvents();
        // Puts the focus back on the field, so every bar test starts from it.
        entry->setFocus();
    }
    // A lone Alt tap: press and release with nothing in between.
    void alt_tap(QWidget* target) {
        QTest::keyPress(target, Qt::Key_Alt, Qt::AltModifier);
        QTest::keyRelease(target, Qt::Key_Alt, Qt::AltModifier);
    }
    MenuBar* bar = nullptr;
    std::vector<std::string> ran;
};

TEST_F(BarTest, MnemonicTablePerLanguage) {
    struct Case {
        const char* language;
        const char* letters;  // in bar order
    };
    // Each string holds one expected mnemonic letter per bar button, in bar order.
    const Case cases[] = {{"fr", "bcrali"}, {"en", "lcsvgh"}, {"es", "bcsvia"}};
    for (const Case& c : cases) {
        ui::locale().change(c.language);
        for (int i = 0; i < bar->size(); ++i) {
            EXPECT_EQ(bar->mnemonic_letter(i), QLatin1Char(c.letters[i])) << c.language << " " << i;
            // The button's mnemonic is a position in its text, and the lowercased character there
            // must match the table.
            int at = bar->button(i)->mnemonic;
            ASSERT_GE(at, 0);
            EXPECT_EQ(bar->button(i)->text().toLower().at(at), QLatin1Char(c.letters[i]));
        }
    }
    // The French letter of the libraries no longer opens it in English.
    ui::locale().change("en");
    // Alt+B, the French letter for index 0, opens nothing in English, while Alt+L opens menu 0.
    QTest::keyClick(entry, Qt::Key_B, Qt::AltModifier);
    EXPECT_FALSE(bar->posting());
    QTest::keyClick(entry, Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(bar->open_index(), 0);
}

TEST_F(BarTest, AltAloneEntersAndLeavesTheBar) {
    EXPECT_FALSE(bar->cues_visible());
    // A lone tap shows the cues and focuses the first button; a second tap on the bar hides them
    // and gives the focus back to the field.
    alt_tap(entry);
    EXPECT_TRUE(bar->cues_visible());
    EXPECT_EQ(QApplication::focusWidget(), bar->button(0));
    alt_tap(bar->button(0));
    EXPECT_FALSE(bar->cues_visible());
    EXPECT_EQ(QApplication::focusWidget(), entry);

    // Not a lone tap: another key between press and release, Control or Shift held.
    QTest::keyPress(entry, Qt::Key_Alt, Qt::AltModifier);
    QTest::keyClick(entry, Qt::Key_Tab, Qt::AltModifier);
    QTest::keyRelease(entry, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_FALSE(bar->cues_visible());
    // Control held on the press, and below Shift on the release, each keep the Alt press from
    // counting as a lone tap.
    QTest::keyPress(entry, Qt::Key_Alt, Qt::AltModifier | Qt::ControlModifier);
    QTest::keyRelease(entry, Qt::Key_Alt, Qt::AltModifier | Qt::ControlModifier);
    QTest::keyPress(entry, Qt::Key_Alt, Qt::AltModifier);
    QTest::keyRelease(entry, Qt::Key_Alt, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_FALSE(bar->cues_visible());
    // Alt pressed in one widget and released after the focus moved does not count.
    QTest::keyPress(entry, Qt::Key_Alt, Qt::AltModifier);
    // clear_alt forgets the pending Alt press, so the release that follows changes nothing.
    bar->clear_alt();
    QTest::keyRelease(entry, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_FALSE(bar->cues_visible());
}

TEST_F(BarTest, F10AndArrowsOnTheBar) {
    // With button 0 disabled, F10 lands on button 1, the first enabled button.
    bar->button(0)->setEnabled(false);
    key(entry, Qt::Key_F10);
    EXPECT_TRUE(bar->cues_visible());
    EXPECT_EQ(QApplication::focusWidget(), bar->button(1));
    key(bar->button(1), Qt::Key_Left);  // wraps to the last enabled button
    EXPECT_EQ(QApplication::focusWidget(), bar->button(5));
    key(bar->button(5), Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), bar->button(1));
    // Return opens button 1's menu in keyboard mode, with its first entry active and the button
    // shown checked.
    key(bar->button(1), Qt::Key_Return);
    NightMenu* open = active_popup();
    ASSERT_EQ(open, bar->menu(1));
    EXPECT_EQ(open->active(), 0);
    EXPECT_TRUE(bar->button(1)->isChecked());
    // Left and Right swap the open menu for its enabled neighbours.
    key(open, Qt::Key_Left);
    ASSERT_EQ(active_popup(), bar->menu(5));
    EXPECT_FALSE(bar->button(1)->isChecked());
    EXPECT_EQ(bar->menu(5)->active(), 0);
    // One button looks active: the keyboard focus went along with the open menu.
    for (int i = 0; i < bar->size(); ++i)
        EXPECT_EQ(bar->button(i)->hasFocus() || bar->button(i)->isChecked(), i == 5) << i;
    // Right wraps from 5 back to 1, skipping 0, and the cues stay on.
    key(bar->menu(5), Qt::Key_Right);
    ASSERT_EQ(active_popup(), bar->menu(1));
    EXPECT_TRUE(bar->cues_visible());
    // Escape closes the menu and leaves the bar, giving the focus back.
    key(bar->menu(1), Qt::Key_Escape);
    EXPECT_FALSE(bar->posting());
    EXPECT_FALSE(bar->cues_visible());
    EXPECT_EQ(QApplication::focusWidget(), entry);

    // Escape on the bar leaves it too.
    key(entry, Qt::Key_F10);
    // Button 0 is still disabled, so F10 has again focused button 1.
    key(bar->button(1), Qt::Key_Escape);
    EXPECT_FALSE(bar->cues_visible());
    EXPECT_EQ(QApplication::focusWidget(), entry);

    // Up and Down open the focused button's menu in keyboard mode, like Return.
    for (Qt::Key arrow : {Qt::Key_Down, Qt::Key_Up}) {
        key(entry, Qt::Key_F10);
        key(bar->button(1), arrow);
        ASSERT_EQ(active_popup(), bar->menu(1));
        EXPECT_EQ(bar->menu(1)->active(), 0);
        key(bar->menu(1), Qt::Key_Escape);
        EXPECT_EQ(QApplication::focusWidget(), entry);
    }
}

TEST_F(BarTest, AltLetterOpensInKeyboardModeAndActionsFindTheBarIdle) {
    bool idle_in_action = false;
    // The action records whether the bar was fully idle when it ran: nothing posted, no cues, no
    // popup, and the focus on the field.
    bar->menu(1)->add_command(std::string("check"), [&] {
        idle_in_action = !bar->posting() && !bar->cues_visible() && QApplication::activePopupWidget() == nullptr &&
                         QApplication::focusWidget() == entry;
    });
    QTest::keyPress(entry, Qt::Key_Alt, Qt::AltModifier);
    // With the fixture's French table, 'c' is the letter of index 1.
    QTest::keyClick(entry, Qt::Key_C, Qt::AltModifier);
    NightMenu* open = active_popup();
    ASSERT_EQ(open, bar->menu(1));
    EXPECT_EQ(open->active(), 0);
    // Releasing Alt after the letter does not toggle the bar.
    QTest::keyRelease(open, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_EQ(active_popup(), open);
    // End goes to "check", the last entry added, and Return runs it.
    key(open, Qt::Key_End);
    key(open, Qt::Key_Return);
    EXPECT_TRUE(idle_in_action);

    // Ctrl+Alt+letter belongs to the focused widget.
    QTest::keyClick(entry, Qt::Key_C, Qt::AltModifier | Qt::ControlModifier);
    EXPECT_FALSE(bar->posting());

    // Alt tapped while a bar menu is open closes it and gives the focus back.
    key(entry, Qt::Key_F10);
    // Button 0 is enabled in this fixture, so F10 focused it.
    key(bar->button(0), Qt::Key_Return);
    ASSERT_TRUE(bar->posting());
    // The Alt tap goes to the open popup, which holds the keyboard.
    alt_tap(active_popup());
    EXPECT_FALSE(bar->posting());
    EXPECT_FALSE(bar->cues_visible());
    EXPECT_EQ(QApplication::focusWidget(), entry);
}

TEST_F(BarTest, PointerOpensWithoutSelectionAndHoverSwitches) {
    // A click opens the menu with nothing active and without showing the cues.
    QTest::mouseClick(bar->button(2), Qt::LeftButton);
    NightMenu* open = active_popup();
    ASSERT_EQ(open, bar->menu(2));
    EXPECT_EQ(open->active(), -1);
    EXPECT_FALSE(bar->cues_visible());
    QPoint over = bar->button(4)->mapToGlobal(bar->button(4)->rect().center());
    // Moving the pointer over another button while a menu is open switches to that button's menu,
    // again with nothing active, and unchecks the first button.
    point_at(open, over);
    ASSERT_EQ(active_popup(), bar->menu(4));
    EXPECT_EQ(bar->open_index(), 4);
    EXPECT_EQ(bar->menu(4)->active(), -1);
    EXPECT_FALSE(bar->button(2)->isChecked());
    // A disabled button is not switched to.
    bar->button(3)->setEnabled(false);
    QPoint disabled = bar->button(3)->mapToGlobal(bar->button(3)->rect().center());
    // Hovering the disabled button 3 leaves menu 4 open.
    point_at(bar->menu(4), disabled);
    EXPECT_EQ(bar->open_index(), 4);
}

TEST_F(BarTest, ScreenReadersSeeTheBarItsMenusAndTheirEntries) {
    std::string sort = "name";
    bool details = true;
    NightMenu* menu = bar->menu(3);
    int check = menu->add_checkbutton(std::string("Details"), bind_flag(details), [] {});
    int separator = menu->add_separator();
    int off = menu->add_command(std::string("Off"), [] {});
    menu->set_enabled(off, false);
    auto* sub = new NightMenu(menu);
    sub->add_radiobutton(std::string("Name"), bind_text(sort), "name", [] {});
    sub->add_radiobutton(std::string("Size"), bind_text(sort), "size", [] {});
    int cascade = menu->add_cascade(std::string("Sort"), sub);
    // -1 gives no mnemonic; the last argument is the shortcut text shown as the accelerator.
    int bigger = menu->add_command(std::string("Bigger"), [] {}, -1, QStringLiteral("Ctrl++"));

    QAccessibleInterface* a_bar = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(a_bar, nullptr);
    EXPECT_EQ(a_bar->role(), QAccessible::MenuBar);
    ASSERT_EQ(a_bar->childCount(), 6);
    // The bar's name and its buttons' names are read again after each language change, so they
    // follow the current language.
    for (const char* language : {"fr", "en"}) {
        ui::locale().change(language);
        EXPECT_EQ(a_bar->text(QAccessible::Name), QString::fromStdString(msg("barre_des_menus").localized(language)));
        EXPECT_EQ(a_bar->child(0)->text(QAccessible::Name),
                  QString::fromStdString(msg("bibliotheques").localized(language)));
    }
    // The loop left the language as English, where index 0's letter is L.
    EXPECT_EQ(a_bar->child(0)->text(QAccessible::Accelerator),
              QKeySequence(Qt::ALT | Qt::Key_L).toString(QKeySequence::NativeText));
    for (int i = 0; i < 6; ++i) {
        QAccessibleInterface* item = a_bar->child(i);
        EXPECT_EQ(item->role(), QAccessible::MenuItem) << i;
        EXPECT_TRUE(item->state().focusable) << i;
        EXPECT_TRUE(item->state().hasPopup) << i;
        EXPECT_EQ(item->parent(), a_bar) << i;
        EXPECT_EQ(a_bar->indexOfChild(item), i);
        // Each button's item has its menu as its one child, even while the menu is closed.
        ASSERT_EQ(item->childCount(), 1) << i;
        EXPECT_EQ(item->child(0)->object(), bar->menu(i)) << i;
    }

    // Open from the keyboard: the button holds its menu, whose first entry has the focus.
    key(entry, Qt::Key_F10);
    // All buttons are enabled here, so three Right presses from button 0 reach button 3.
    for (int i = 0; i < 3; ++i) key(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_TRUE(a_bar->child(3)->state().focused);
    key(bar->button(3), Qt::Key_Return);
    ASSERT_EQ(active_popup(), menu);
    QAccessibleInterface* item = a_bar->child(3);
    EXPECT_TRUE(item->state().expanded);
    QAccessibleInterface* a_menu = item->child(0);
    EXPECT_EQ(a_menu->role(), QAccessible::PopupMenu);
    EXPECT_EQ(a_menu->parent(), item);
    // The popup is named after the button that holds it.
    EXPECT_EQ(a_menu->text(QAccessible::Name), item->text(QAccessible::Name));
    ASSERT_EQ(a_menu->childCount(), menu->size());
    EXPECT_EQ(a_menu->focusChild(), a_menu->child(0));
    EXPECT_TRUE(a_menu->child(0)->state().focused);
    EXPECT_EQ(a_bar->focusChild(), item);

    struct Expected {
        int index;
        QAccessible::Role role;
        const char* name;
        bool checkable, checked, disabled;
        const char* accelerator;
    };
    // Indexes come from the add calls made after the fixture's two commands, so the check entry is
    // index 2; only Bigger has an accelerator.
    const Expected expected[] = {
        {check, QAccessible::MenuItem, "Details", true, true, false, ""},
        {separator, QAccessible::Separator, "", false, false, false, ""},
        {off, QAccessible::MenuItem, "Off", false, false, true, ""},
        {cascade, QAccessible::MenuItem, "Sort", false, false, false, ""},
        {bigger, QAccessible::MenuItem, "Bigger", false, false, false, "Ctrl++"},
    };
    for (const Expected& e : expected) {
        QAccessibleInterface* a_entry = a_menu->child(e.index);
        EXPECT_EQ(a_entry->role(), e.role) << e.name;
        EXPECT_EQ(a_entry->text(QAccessible::Name), QString::fromUtf8(e.name));
        EXPECT_EQ(a_entry->state().checkable, e.checkable) << e.name;
        EXPECT_EQ(a_entry->state().checked, e.checked) << e.name;
        EXPECT_EQ(a_entry->state().disabled, e.disabled) << e.name;
        EXPECT_EQ(a_entry->text(QAccessible::Accelerator), QString::fromUtf8(e.accelerator)) << e.name;
        EXPECT_EQ(a_entry->parent(), a_menu);
        EXPECT_EQ(a_menu->indexOfChild(a_entry), e.index);
    }
    EXPECT_TRUE(a_menu->child(cascade)->state().hasPopup);

    // The focus follows the active entry.
    key(menu, Qt::Key_Down);
    EXPECT_EQ(a_menu->focusChild(), a_menu->child(1));

    // A submenu hangs from its cascade entry; the deepest active entry has the focus.
    key(menu, Qt::Key_End);
    key(menu, Qt::Key_Up);
    ASSERT_EQ(menu->active(), cascade);
    key(menu, Qt::Key_Right);
    ASSERT_EQ(active_popup(), sub);
    QAccessibleInterface* a_cascade = a_menu->child(cascade);
    EXPECT_TRUE(a_cascade->state().expanded);
    ASSERT_EQ(a_cascade->childCount(), 1);
    QAccessibleInterface* a_sub = a_cascade->child(0);
    EXPECT_EQ(a_sub->object(), sub);
    EXPECT_EQ(a_sub->parent(), a_cascade);
    EXPECT_EQ(a_sub->text(QAccessible::Name), QStringLiteral("Sort"));
    EXPECT_TRUE(a_sub->child(0)->state().checked);
    EXPECT_FALSE(a_sub->child(1)->state().checked);
    // The top menu's focusChild reaches through the open submenu to its active entry.
    EXPECT_EQ(a_menu->focusChild(), a_sub->child(0));
    // One focused item: the submenu's entry, not its cascade entry nor the popups holding them.
    EXPECT_TRUE(a_sub->child(0)->state().focused);
    // The cascade entry reads as selected but not focused, so only one item is focused.
    EXPECT_TRUE(a_cascade->state().selected);
    EXPECT_FALSE(a_cascade->state().focused);
    EXPECT_FALSE(a_menu->state().focused);
    EXPECT_FALSE(a_sub->state().focused);

    // Choosing through the interface runs the entry as a click does.
    a_sub->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(sort, "size");
    EXPECT_FALSE(bar->posting());
}

TEST_F(BarTest, ScreenReadersHearTheFocusMoveThroughTheEntries) {
    // Skipped where the spy cannot receive accessibility events.
    if (!ombrelis::testing::AccessibilitySpy::available()) GTEST_SKIP() << "accessibility events need Qt's platform headers";
    std::string sort = "name";
    NightMenu* menu = bar->menu(3);
    int off = menu->add_command(std::string("Off"), [] {});
    menu->set_enabled(off, false);
    auto* sub = new NightMenu(menu);
    sub->add_radiobutton(std::string("Name"), bind_text(sort), "name", [] {});
    sub->add_radiobutton(std::string("Size"), bind_text(sort), "size", [] {});
    int cascade = menu->add_cascade(std::string("Sort"), sub);
    ombrelis::testing::AccessibilitySpy spy;
    // The focus events name the entry that holds it, as a screen reader reads them out.
    auto focus_names = [&spy](const QObject* where) {
        std::vector<QString> names;
        for (const auto& e : spy.of(QAccessible::Focus, where)) names.push_back(e.name);
        return names;
    };

    key(entry, Qt::Key_F10);
    for (int i = 0; i < 3; ++i) key(QApplication::focusWidget(), Qt::Key_Right);
    key(bar->button(3), Qt::Key_Return);
    ASSERT_EQ(active_popup(), menu);
    EXPECT_FALSE(spy.of(QAccessible::PopupMenuStart, menu).empty());
    // Down passes the disabled entry by.
    key(menu, Qt::Key_Down);
    key(menu, Qt::Key_Down);
    ASSERT_EQ(menu->active(), cascade);
    EXPECT_EQ(focus_names(menu),
              (std::vector<QString>{QStringLiteral("affichage one"), QStringLiteral("affichage two"), QStringLiteral("Sort")}));
    // No focus event ever names the disabled entry's index.
    for (const auto& e : spy.of(QAccessible::Focus, menu)) EXPECT_NE(e.child, off);

    // Right opens the submenu with its first entry focused; Down moves to the next.
    key(menu, Qt::Key_Right);
    ASSERT_EQ(active_popup(), sub);
    key(sub, Qt::Key_Down);
    EXPECT_EQ(focus_names(sub), (std::vector<QString>{QStringLiteral("Name"), QStringLiteral("Size")}));
    // Escape closes the submenu: the focus is back on the cascade entry.
    spy.clear();
    key(sub, Qt::Key_Escape);
    // Lets any queued accessibility events arrive before the spy is read.
    QApplication::processEvents();
    EXPECT_FALSE(spy.of(QAccessible::PopupMenuEnd, sub).empty());
    EXPECT_EQ(focus_names(menu), std::vector<QString>{QStringLiteral("Sort")});
    // Closing the whole menu from its submenu says nothing of an entry no longer shown.
    key(menu, Qt::Key_Right);
    ASSERT_EQ(active_popup(), sub);
    spy.clear();
    // close_popup on the submenu, after which the spy must record no Focus event for the top menu.
    sub->close_popup();
    QApplication::processEvents();
    EXPECT_TRUE(spy.of(QAccessible::Focus, menu).empty());
}

TEST_F(BarTest, OneHeightAtEveryTextSize) {
    TextFonts& fonts = *text_fonts(window.get());
    std::vector<int> heights;
    // Applies the smallest, default and largest text size and records the height of the widget
    // holding the buttons.
    for (int offset : {TEXT_MIN, 0, TEXT_MAX}) {
        fonts.apply(offset);
        QApplication::processEvents();
        heights.push_back(bar->button(0)->parentWidget()->height());
    }
    // Goes back to the default text size before the heights are compared.
    fonts.apply(0);
    EXPECT_EQ(heights[0], heights[1]);
    EXPECT_EQ(heights[1], heights[2]);
    // Height is the largest line height of DefaultFont plus 16; for example, a line height of 24
    // gives 40.
    EXPECT_EQ(heights[0], fonts.max_line("DefaultFont") + 16);
}

}  // namespace
}  // namespace ombrelis::ui
