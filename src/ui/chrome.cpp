/*
 * Builds the main window's menu bar and, on Windows only, tints the window caption through the
 * native helper. MenuBar owns one MenuButton per entry. Clicks and the buttons' own key handlers
 * reach post or invoke, which open the entry's NightMenu with hooks that report its closing, a
 * move to a neighbouring menu and pointer hover back to the bar. An application-wide event filter
 * watches keys in the bar's window and in the open menu, and tracks Alt alone, F10 and Alt-letter
 * mnemonics. The paths share posting_, open_, switching_, keyboard_ and cues_: replace sets
 * switching_ so that closing one menu to open another keeps the bar active.
 */
#include "ui/chrome.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>
#include <QHBoxLayout>

#include "ui/accessible.hpp"
#include "ui/chrome_native.hpp"
#include "ui/localized.hpp"
#include "ui/night_menu.hpp"

namespace ombrelis::ui {

// Checks at compile time that colorref puts red in the low byte and blue in the third, as the
// caption attribute expects.
static_assert(colorref(INK) == 0x151707u);
static_assert(colorref(TEXT) == 0xD5EAF5u);

// Off Windows, and for a null window, the answer is false without any call. winId hands over the
// native handle, and the native side walks up to the top-level frame.
bool tint_title(QWidget* window) {
#ifdef _WIN32
    if (!window) return false;
    return native::tint_caption(static_cast<std::uintptr_t>(window->winId()), colorref(INK), colorref(TEXT));
#else
    (void)window;
    return false;
#endif
}

// Only "en" and "es" have fixed letters. For any other language, or a key missing from the table,
// the answer is none and translate falls back to the label's own letter. Example: ("es", "aide")
// gives 'a'.
std::optional<char> menu_mnemonic(std::string_view language, std::string_view key) {
    for (const MenuMnemonic& m : MENU_MNEMONICS) {
        if (key != m.key) continue;
        if (language == "en") return m.en;
        if (language == "es") return m.es;
    }
    return std::nullopt;
}

namespace {

// Qt's modifiers in the bits the bar reads (Shift 1, Control 4).
int state_of(const QKeyEvent* event) {
    // Alt is left out on purpose: callers mask with SHIFT_OR_CONTROL (5) to ask whether Shift or
    // Control came with Alt.
    int state = 0;
    if (event->modifiers() & Qt::ShiftModifier) state |= 1;
    if (event->modifiers() & Qt::ControlModifier) state |= CONTROL;
    return state;
}

}  // namespace

// --- MenuButton ---

MenuButton::MenuButton(QWidget* parent) : QPushButton(parent) {
    // Checked marks the button whose menu is open: post checks it and closed unchecks it.
    setCheckable(true);
    setAutoDefault(false);
    // Reached by F10, Alt and the arrows, never by Tab or a click: a click opens the menu and
    // leaves the focus where it was.
    setFocusPolicy(Qt::NoFocus);
    // A press that closes this button's own open menu must not open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    set_style(this, NIGHT_MENU_BUTTON);
}

void MenuButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // With cues hidden, -1 is passed, so no letter is underlined even though the button keeps its
    // mnemonic index.
    option.text = with_mnemonic(text(), cues ? mnemonic : -1);
    painter.drawControl(QStyle::CE_PushButton, option);
}

void MenuButton::keyPressEvent(QKeyEvent* event) {
    // The bar's handler gets first refusal. Keys it ignores fall through to QPushButton's own
    // handling.
    if (on_key) {
        on_key(event);
        if (event->isAccepted()) return;
    }
    QPushButton::keyPressEvent(event);
}

// --- MenuBar ---

MenuBar::MenuBar(QWidget* parent, QWidget* window, std::vector<Entry> entries, std::map<std::string, int> underlines)
    : QWidget(parent), window_(window), entries_(std::move(entries)), underlines_(std::move(underlines)) {
    setObjectName(QStringLiteral("menu_bar"));
    install_accessibility();
    set_accessible_name(this, msg("barre_des_menus"));
    auto* column = new QVBoxLayout(this);
    // The bottom margin of 1 leaves room for the one-pixel rule added under the row.
    column->setContentsMargins(0, 0, 0, 1);
    column->setSpacing(0);
    auto* row = new QWidget(this);
    // One height at every text size: the row is sized for the largest text.
    if (TextFonts* fonts = text_fonts(window)) row->setFixedHeight(fonts->max_line("DefaultFont") + 16);
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        auto* button = new MenuButton(row);
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        int index = int(i);
        // Each lambda captures its index, so a button always posts or steps from its own entry.
        connect(button, &QPushButton::clicked, this, [this, index] { post(index); });
        button->on_key = [this, index](QKeyEvent* event) {
            switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            // As on a Windows menu bar; left to Qt, the arrows would move the focus out of the
            // bar with its cues still shown.
            case Qt::Key_Down:
            case Qt::Key_Up:
                invoke(index);
                break;
            case Qt::Key_Left:
                step(index, -1);
                break;
            case Qt::Key_Right:
                step(index, +1);
                break;
            case Qt::Key_Escape:
                cancel();
                break;
            default:
                // Left unaccepted, the key goes on to QPushButton::keyPressEvent through
                // MenuButton.
                event->ignore();
                return;
            }
            event->accept();
        };
        buttons->addWidget(button);
        buttons_.push_back(button);
    }
    buttons->addStretch(1);
    column->addWidget(row);
    auto* rule = new QWidget(this);
    rule->setFixedHeight(1);
    rule->setAutoFillBackground(true);
    QPalette line = rule->palette();
    line.setColor(QPalette::Window, LINE);
    rule->setPalette(line);
    column->addWidget(rule);

    // Sized before the first translate, which writes letters_[i] for each button.
    letters_.assign(buttons_.size(), QChar());
    // Installed on the application, not on the window, so Alt and F10 are seen whichever widget
    // has the focus.
    qApp->installEventFilter(this);
    ui::locale(this).watch(this, [this] { translate(); });
    translate();
}

MenuBar::~MenuBar() {
    // The guard covers a bar destroyed after the application object is gone.
    if (qApp) qApp->removeEventFilter(this);
    Locale::release(this);
}

MenuButton* MenuBar::button(std::string_view key) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].label.key() == key) return buttons_[i];
    return nullptr;
}

void MenuBar::translate() {
    const std::string& language = ui::locale(this).code();
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const Message& label = entries_[i].label;
        QString text = ui::tr(this, label);
        QChar letter;
        // A fixed letter wins over underlines_. Otherwise the letter at the configured index is
        // used, 0 when the key has no entry, and none when the index is outside the text.
        if (auto fixed = menu_mnemonic(language, label.key())) {
            letter = QLatin1Char(*fixed);
        } else {
            auto found = underlines_.find(label.key());
            int at = found == underlines_.end() ? 0 : found->second;
            if (at >= 0 && at < text.size()) letter = text.at(at).toLower();
        }
        letters_[i] = letter;
        // The underline goes on the first occurrence of the letter in the lower-cased text. A
        // fixed letter absent from the label gives -1, so nothing is underlined, yet Alt plus that
        // letter still opens the menu.
        buttons_[i]->mnemonic = letter.isNull() ? -1 : int(text.toLower().indexOf(letter));
        buttons_[i]->setText(text);
        buttons_[i]->setAccessibleName(text);
    }
    // Re-applied so that every button repaints with its new text and mnemonic.
    show_cues(cues_);
}

void MenuBar::show_cues(bool visible) {
    cues_ = visible;
    for (MenuButton* b : buttons_) {
        b->cues = visible;
        b->update();
    }
}

std::vector<int> MenuBar::enabled() const {
    std::vector<int> out;
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i]->isEnabled()) out.push_back(int(i));
    return out;
}

void MenuBar::focus_menu() {
    show_cues(true);
    QWidget* focused = QApplication::focusWidget();
    bool on_bar = false;
    for (MenuButton* b : buttons_) on_bar = on_bar || b == focused;
    // A second F10 while already on the bar keeps the original widget as the place to return to.
    if (!on_bar) return_focus_ = focused;
    std::vector<int> on = enabled();
    if (!on.empty()) buttons_[std::size_t(on.front())]->setFocus(Qt::ShortcutFocusReason);
}

void MenuBar::step(int index, int offset) {
    // A disabled start button is not in the enabled list, so there is nothing to step from.
    if (!buttons_.at(std::size_t(index))->isEnabled()) return;
    std::vector<int> on = enabled();
    int n = int(on.size());
    for (int k = 0; k < n; ++k)
        if (on[std::size_t(k)] == index) {
            // The double modulo wraps negative offsets. Example: n = 4, k = 0, offset -1 gives (-1
            // + 4) % 4 = 3, the last enabled button.
            buttons_[std::size_t(on[std::size_t(((k + offset) % n + n) % n)])]->setFocus(Qt::TabFocusReason);
            return;
        }
}

void MenuBar::cancel() {
    show_cues(false);
    // return_focus_ is cleared before setFocus. The target may already be destroyed (null
    // QPointer) or hidden, and then the focus stays where it is.
    QPointer<QWidget> target = return_focus_;
    return_focus_ = nullptr;
    if (target && target->isVisible()) target->setFocus(Qt::OtherFocusReason);
}

void MenuBar::invoke(int index) {
    // keyboard_ is true only for the duration of the click, so post passes keyboard mode to
    // tk_popup. It is reset on both the normal and the throwing path.
    keyboard_ = true;
    try {
        buttons_.at(std::size_t(index))->click();
    } catch (...) {
        keyboard_ = false;
        throw;
    }
    keyboard_ = false;
}

void MenuBar::post(int index) {
    MenuButton* button = buttons_.at(std::size_t(index));
    // A click while a menu is posted only re-synchronises the check marks and opens nothing.
    if (posting_) {
        // A click toggled the check state; the open menu's button stays the selected one.
        button->setChecked(open_ == index);
        return;
    }
    posting_ = true;
    open_ = index;
    button->setChecked(true);
    switching_ = false;
    NightMenu::BarHooks hooks;
    hooks.on_close = [this, index] { closed(index); };
    hooks.neighbour = [this](int offset) { neighbour(offset); };
    hooks.hover = [this](const QPoint& position) { return hover(position); };
    try {
        // The menu opens at the button's bottom-left corner in screen coordinates.
        menu(index)->tk_popup(button->mapToGlobal(QPoint(0, button->height())), keyboard_, std::move(hooks));
    } catch (...) {
        // A failed popup still resets posting_ and the check mark before the exception goes on.
        closed(index);
        throw;
    }
}

void MenuBar::closed(int index) {
    posting_ = false;
    if (index >= 0 && index < size()) buttons_[std::size_t(index)]->setChecked(false);
    // While replace is switching menus, the cues and the remembered focus are kept.
    if (!switching_) cancel();
}

void MenuBar::replace(int index, bool keyboard) {
    switching_ = true;
    // posting_ is tested again on the next line because closing the popup may already have run
    // on_close, and with it closed.
    if (posting_) menu(open_)->close_popup();
    if (posting_) closed(open_);
    // The keyboard focus follows to the new menu's button: only one button looks active.
    for (MenuButton* b : buttons_)
        if (b->hasFocus() && b != buttons_.at(std::size_t(index))) {
            buttons_[std::size_t(index)]->setFocus(Qt::TabFocusReason);
            break;
        }
    if (keyboard)
        invoke(index);
    else
        post(index);
    switching_ = false;
}

void MenuBar::neighbour(int offset) {
    std::vector<int> on = enabled();
    int n = int(on.size());
    for (int k = 0; k < n; ++k)
        if (on[std::size_t(k)] == open_) {
            int target = on[std::size_t(((k + offset) % n + n) % n)];
            // With a single enabled menu the target is the open one, and nothing changes.
            if (target != open_) replace(target, true);
            return;
        }
}

bool MenuBar::hover(const QPoint& position) {
    QWidget* under = QApplication::widgetAt(position);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i] != under) continue;
        // Pointing at the open menu's own button, or at a disabled one, leaves the open menu
        // alone.
        if (int(i) == open_ || !under->isEnabled()) return false;
        replace(int(i), false);
        return true;
    }
    return false;
}

void MenuBar::clear_alt() {
    alt_ = false;
    alt_alone_ = false;
}

int MenuBar::mnemonic_target(const QKeyEvent* event) const {
    if (!(event->modifiers() & Qt::AltModifier)) return -1;
    int key = event->key();
    // Qt codes for special keys lie above 0xffff and are never letters. Example: Alt+L has key
    // 0x4C, which lowers to 'l', the English letter of "bibliotheques".
    if (key <= 0 || key > 0xffff) return -1;
    QChar typed = QChar(key).toLower();
    for (std::size_t i = 0; i < letters_.size(); ++i)
        if (!letters_[i].isNull() && letters_[i] == typed) return int(i);
    return -1;
}

bool MenuBar::owns_menu(QObject* object) const {
    auto* menu = qobject_cast<NightMenu*>(object);
    // Menus whose root is the open entry's menu count too, so keys typed inside the open menu
    // still reach the Alt logic.
    return posting_ && menu && menu->root() == entries_[std::size_t(open_)].menu;
}

bool MenuBar::eventFilter(QObject* watched, QEvent* event) {
    QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride &&
        type != QEvent::FocusOut)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !window_) return false;
    // Popup QMenus share the window but are left alone.
    bool in_window = widget->window() == window_ && !qobject_cast<QMenu*>(widget);
    if (!in_window && !owns_menu(watched)) return false;
    switch (type) {
    case QEvent::FocusOut:
        // A focus loss can swallow the Alt release, so a half-tracked Alt press would otherwise
        // start the bar later.
        clear_alt();
        return false;
    case QEvent::ShortcutOverride: {
        // Keeps other shortcuts from taking the keys the bar answers.
        auto* key = static_cast<QKeyEvent*>(event);
        bool ours = in_window && ((mnemonic_target(key) >= 0 && !(key->modifiers() & Qt::ControlModifier)) ||
                                  (key->key() == Qt::Key_F10 && key->modifiers() == Qt::NoModifier));
        // Accepting the override makes Qt deliver the key as a KeyPress instead of firing a
        // shortcut. The filter still returns false, so the event goes on.
        if (ours) event->accept();
        return false;
    }
    case QEvent::KeyPress:
        return key_press(static_cast<QKeyEvent*>(event), in_window);
    default:
        return key_release(static_cast<QKeyEvent*>(event));
    }
}

bool MenuBar::key_press(QKeyEvent* event, bool in_window) {
    int key = event->key();
    if (key == Qt::Key_Alt) {
        // Auto-repeat sends further Alt presses. Only the first decides whether Alt came without
        // Shift or Control.
        if (!alt_) {
            alt_ = true;
            alt_alone_ = (state_of(event) & SHIFT_OR_CONTROL) == 0;
        }
        return false;
    }
    // Any other key while Alt is held means Alt was part of a combination, not a tap.
    if (alt_) alt_alone_ = false;
    if (key == Qt::Key_Escape && cues_ && !posting_) {
        cancel();
        return true;
    }
    if (!in_window) return false;
    if (key == Qt::Key_F10 && event->modifiers() == Qt::NoModifier) {
        focus_menu();
        return true;
    }
    int target = mnemonic_target(event);
    if (target >= 0) {
        alt_alone_ = false;
        // With Control (AltGr on many keyboards) the key belongs to the focused widget.
        if (state_of(event) & CONTROL) return false;
        invoke(target);
        return true;
    }
    return false;
}

bool MenuBar::key_release(QKeyEvent* event) {
    if (event->key() != Qt::Key_Alt || !alt_) return false;
    // Shift or Control held at release also disqualifies the tap. A qualifying tap closes an open
    // menu, leaves the bar when cues show, or else enters it.
    bool counts = alt_alone_ && (state_of(event) & SHIFT_OR_CONTROL) == 0;
    clear_alt();
    if (!counts) return false;
    if (posting_) {
        menu(open_)->close_popup();
        return true;
    }
    if (cues_)
        cancel();
    else
        focus_menu();
    return true;
}

}  // namespace ombrelis::ui
