#pragma once
// Popup menus drawn in the night palette. `NightMenu` is a QMenu: Qt places it inside the
// monitor's work area, opens submenus after the hover delay, closes it on an outside click or
// when the application loses focus, gives focus back when it closes and reports it to screen
// readers. This class adds what the program's menus need beyond that: entries whose labels are
// Messages rendered in the current language each time the menu opens, check and radio entries
// bound to the window's own state, mnemonic letters fixed per language, accelerator texts, the
// exact keyboard model (Home, End, Tab, F10, mnemonics that pick the first enabled match), its
// own drawing, and the hooks the menu bar uses to swap one open menu for another.
// Event thread only.
#include <QMenu>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/localized.hpp"

class QActionGroup;

namespace ombrelis::ui {

// The state a check or radio entry is bound to, read and written in its text form.
struct Variable {
    std::function<std::string()> get;
    std::function<void(const std::string&)> set;
    // Radio entries bound to the same variable form one exclusive group.
    const void* id = nullptr;
};
// Binds a text; the entry compares and writes it as it stands.
Variable bind_text(std::string& value);
// Binds a flag, read as "1" or "0".
Variable bind_flag(bool& value);

enum class EntryKind { command, checkbutton, radiobutton, cascade, separator };

// Mnemonic letters fixed by language for particular entries, by the message key of the label.
struct FixedMnemonic {
    const char* language;
    const char* key;
    char letter;
};
inline constexpr FixedMnemonic POPUP_MNEMONICS[] = {{"en", "musiques", 's'}, {"es", "about", 'c'}};

// A label with its mnemonic letter marked for Qt ('&' before it, other '&' doubled).
QString with_mnemonic(const QString& label, int position);
// Where a language puts the mnemonic of a label: the fixed letter's first occurrence in the
// lower-cased rendering when `fixed` is given, else `underline`.
int mnemonic_position(const QString& rendered, int underline, std::optional<char> fixed);

class NightMenu final : public QMenu {
    Q_OBJECT
public:
    // What the menu bar passes when it opens one of its menus.
    struct BarHooks {
        // Runs once the popup is closed for any reason (before a chosen entry's action runs).
        std::function<void()> on_close;
        // Left or Right in the first level: swap for the neighbour menu (-1 or +1).
        std::function<void(int)> neighbour;
        // The pointer moved outside the menu to this screen position: answers whether the bar
        // replaced this menu by another.
        std::function<bool(const QPoint&)> hover;
    };

    explicit NightMenu(QWidget* parent);
    ~NightMenu() override;

    // Adding entries; each returns the new entry's index.
    int add_command(const Text& label, std::function<void()> action, int underline = -1,
                    const QString& accelerator = {});
    int add_checkbutton(const Text& label, Variable variable, std::function<void()> action, int underline = -1,
                        std::string on_value = "1", std::string off_value = "0");
    int add_radiobutton(const Text& label, Variable variable, std::string value, std::function<void()> action,
                        int underline = -1);
    int add_cascade(const Text& label, NightMenu* submenu, int underline = -1);
    int add_separator();

    int size() const { return int(entries_.size()); }
    EntryKind kind(int index) const;
    // The first entry whose label was given as this Message key or plain text; -1 if none.
    int index(const std::string& label) const;
    // The label as it was given.
    const Text& label(int index) const;
    // Sets the entry's state; an entry that does nothing when chosen (no action) stays
    // disabled whatever its state.
    void set_enabled(int index, bool enabled);
    // The state last set (true at first).
    bool state(int index) const;
    // Whether the entry can be chosen now.
    bool enabled(int index) const;
    // Whether choosing the entry does something: it has an action, or opens a submenu.
    bool runnable(int index) const;
    QAction* action(int index) const;
    NightMenu* submenu(int index) const;
    // Whether a check or radio entry's variable holds its on-value (an unreadable variable
    // counts as unchecked).
    bool checked(int index) const;
    // Runs the entry as choosing it does: a check entry flips its variable, a radio entry sets
    // it, then the action runs. Disabled entries and separators do nothing.
    void invoke(int index);

    // The label, mnemonic position and accelerator as shown in the current language.
    QString rendered_label(int index) const;
    int mnemonic(int index) const;
    QString accelerator(int index) const;

    // Closes whatever popup the owner window has open, then opens this menu at the screen
    // position; in keyboard mode the first enabled entry is selected at once.
    void tk_popup(const QPoint& position, bool keyboard = false, BarHooks hooks = {});
    // The first level this menu belongs to (itself when opened on its own).
    NightMenu* root();
    // The entry index of the highlighted entry, or -1.
    int active() const;
    // Closes this menu with every open submenu.
    void close_popup();
    // Row height of the entries: the menu font's line spacing plus 12.
    int row_height() const;

    // The open popup of a window (at most one), or null.
    static NightMenu* open_popup(const QWidget* window);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Entry {
        EntryKind kind;
        Text label;
        int underline = -1;
        QString accelerator;
        std::function<void()> action;
        bool state = true;
        std::optional<Variable> variable;
        std::string on_value;
        std::string off_value;
        QPointer<NightMenu> submenu;
        QAction* qaction = nullptr;
    };
    int add(Entry entry);
    // Renders labels and marks for the current language and state.
    void refresh();
    int index_of(const QAction* action) const;
    void step(int offset);
    void select(int index);
    std::vector<int> enabled_indices() const;
    bool choose_by_mnemonic(const QString& typed);
    void triggered(QAction* action);
    std::optional<char> fixed_letter(int index) const;

    std::vector<Entry> entries_;
    std::vector<std::pair<const void*, QActionGroup*>> groups_;
    QPointer<NightMenu> parent_menu_;
    BarHooks hooks_;
    bool has_hooks_ = false;
    QPointer<QWidget> owner_;
};

}  // namespace ombrelis::ui
