#pragma once
// Caption bar colours and the main window's menu bar.
//
// Caption: on Windows the caption of every program window is drawn in the night palette through
// the desktop window manager; elsewhere the system's caption stays.
//
// Menu bar: a row of flat night buttons, one per menu, opening NightMenus under them, with the
// keyboard model of a Windows menu bar: Alt alone and F10 enter the bar, mnemonic letters are
// underlined only while the keyboard is in use, Alt plus a letter opens a menu, arrows move
// between menus, and an open menu is swapped for its neighbour by Left and Right or by pointing
// at another button. Built by hand rather than on QMenuBar because QMenuBar offers no public way
// to enter its keyboard state without opening a menu (F10), ties mnemonics to '&' in the label
// (the letters here are fixed per language) and leaves the Alt-alone rule to the platform style.
// Event thread only.
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/messages.hpp"
#include "ui/chrome_native.hpp"
#include "ui/night.hpp"

class QKeyEvent;

namespace ombrelis::ui {

class NightMenu;

// A palette colour as a Windows COLORREF (0x00BBGGRR).
constexpr std::uint32_t colorref(PaletteColor color) {
    return color.red() + 256u * color.green() + 65536u * color.blue();
}

// Colours the window's caption INK with TEXT. True only when both colours were set; on any
// failure (other system, missing library or function, refused attribute) the window keeps the
// system caption and the answer is false. Never throws.
bool tint_title(QWidget* window);

// Modifier bits of a key event's state, as the menu bar reads them.
inline constexpr int SHIFT_OR_CONTROL = 5;
inline constexpr int CONTROL = 4;

// Fixed mnemonic letters of the bar's menus by language; French uses the label's own letter.
struct MenuMnemonic {
    const char* key;
    char en;
    char es;
};
inline constexpr MenuMnemonic MENU_MNEMONICS[] = {
    {"catalogue", 'c', 'c'}, {"bibliotheques", 'l', 'b'}, {"recherche", 's', 's'},
    {"affichage", 'v', 'v'}, {"aide", 'h', 'a'},          {"langue", 'g', 'i'},
};
// The fixed letter of a menu label in a language, if any.
std::optional<char> menu_mnemonic(std::string_view language, std::string_view key);

// One button of the bar: draws its label with the mnemonic underlined only while cues show.
class MenuButton final : public QPushButton {
    Q_OBJECT
public:
    explicit MenuButton(QWidget* parent);
    int mnemonic = -1;
    bool cues = false;
    std::function<void(QKeyEvent*)> on_key;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class MenuBar final : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        Message label;
        NightMenu* menu;
    };
    // `window`: the top-level window whose keys the bar handles. `underlines`: label key ->
    // index of its mnemonic letter where the language fixes none (0 when absent).
    MenuBar(QWidget* parent, QWidget* window, std::vector<Entry> entries, std::map<std::string, int> underlines = {});
    ~MenuBar() override;

    // Renders the labels in the current language and re-binds the mnemonic letters.
    void translate();
    int size() const { return int(buttons_.size()); }
    MenuButton* button(int index) const { return buttons_.at(std::size_t(index)); }
    // The button of a label key, or null.
    MenuButton* button(std::string_view key) const;
    NightMenu* menu(int index) const { return entries_.at(std::size_t(index)).menu; }
    // The lower-case letter that opens a menu with Alt.
    QChar mnemonic_letter(int index) const { return letters_.at(std::size_t(index)); }

    void show_cues(bool visible);
    bool cues_visible() const { return cues_; }
    // Enters the bar from the keyboard: cues shown, focus on the first enabled button.
    void focus_menu();
    // Moves the focus among the enabled buttons from the given one, wrapping.
    void step(int index, int offset);
    // Leaves the bar: cues hidden, focus given back.
    void cancel();
    // Opens a menu under its button (keyboard mode while a key activates it).
    void post(int index);
    // Activates a button from the keyboard: its menu opens with its first entry selected.
    void invoke(int index);
    bool posting() const { return posting_; }
    // The index of the button whose menu is open, or -1.
    int open_index() const { return posting_ ? open_ : -1; }
    // Forgets the Alt state.
    void clear_alt();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool key_press(QKeyEvent* event, bool in_window);
    bool key_release(QKeyEvent* event);
    int mnemonic_target(const QKeyEvent* event) const;
    std::vector<int> enabled() const;
    void closed(int index);
    void replace(int index, bool keyboard);
    void neighbour(int offset);
    bool hover(const QPoint& position);
    bool owns_menu(QObject* object) const;

    QPointer<QWidget> window_;
    std::vector<Entry> entries_;
    std::vector<MenuButton*> buttons_;
    std::vector<QChar> letters_;
    std::map<std::string, int> underlines_;
    QPointer<QWidget> return_focus_;
    bool posting_ = false;
    int open_ = -1;
    bool keyboard_ = false;
    bool switching_ = false;
    bool cues_ = false;
    bool alt_ = false;
    bool alt_alone_ = false;
};

}  // namespace ombrelis::ui
