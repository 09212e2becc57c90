/*
 * Builds a popup menu on QMenu that keeps its own list of entries (commands, check and radio
 * buttons, cascades, separators) beside the QActions that Qt lays out and hit-tests, and paints
 * those entries itself in the night colours. Each add call creates the QAction, records the Entry
 * and calls refresh. refresh, which also runs each time the menu is about to show, rebuilds every
 * action's text from the translated label, the mnemonic and the accelerator. Keys and pointer
 * moves are handled over the enabled entries only and passed to QMenu where its behaviour is
 * wanted. A window's visible top-level popup is recorded on that window, so opening another one
 * closes it first.
 */
#include "ui/night_menu.hpp"

#include <QAccessible>
#include <QActionGroup>
#include <QApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

#include <stdexcept>

#include "ui/accessible.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

namespace {

// Name of the dynamic property on the owner window that holds the top-level NightMenu now open;
// showEvent sets it, and hideEvent and the destructor clear it only while it still names their
// menu.
const char* const OPEN_POPUP = "_night_popup";

// Entry geometry of the night menus. Qt lays the entries out and hit-tests them with these
// metrics; NightMenu draws them itself.
class MenuStyle final : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style it wraps.
    MenuStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        switch (metric) {
        case PM_MenuPanelWidth:  // the one-pixel LINE frame
            return 1;
        case PM_MenuHMargin:
        case PM_MenuDesktopFrameWidth:
            return 0;
        case PM_MenuVMargin:  // rows start 4 pixels below the window's top edge
            return 3;
        case PM_SubMenuOverlap:  // a submenu starts 3 pixels inside its parent's right edge
            return -2;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    // Submenus open after 180 ms, Space activates an entry and arrow selection wraps; flashing,
    // fading, scrolling, sections and Qt's keyboard search are off, since keyPressEvent matches
    // typed letters itself, and disabled entries can never become active.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        switch (hint) {
        case SH_Menu_SubMenuPopupDelay:
            return 180;
        case SH_Menu_SpaceActivatesItem:
        case SH_Menu_SelectionWrap:
        case SH_Menu_MouseTracking:
        case SH_UnderlineShortcut:
            return 1;
        case SH_Menu_AllowActiveAndDisabled:
        case SH_Menu_KeyboardSearch:
        case SH_Menu_FlashTriggeredItem:
        case SH_Menu_FadeOutOnHide:
        case SH_Menu_Scrollable:
        case SH_Menu_SupportsSections:
            return 0;
        default:
            return QProxyStyle::styleHint(hint, option, widget, data);
        }
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        // The whole menu keeps the size Qt computed from its rows, with no extra style padding.
        if (type == CT_Menu) return size;
        if (type != CT_MenuItem) return QProxyStyle::sizeFromContents(type, option, size, widget);
        auto item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        // Separators are 9 pixels high whatever the font; paintEvent draws their line through the
        // middle.
        if (item && item->menuItemType == QStyleOptionMenuItem::Separator) return {size.width(), 9};
        // Label at x = 30, 31 pixels after it; an accelerator column adds 18 before its text.
        // Qt adds the widest accelerator and the two frame pixels itself.
        int width = size.width() + 59 + (has_accelerator(widget) ? 18 : 0);
        // The row height matches NightMenu::row_height. Worked example: a 100-pixel label with a
        // 16-pixel line spacing, in a menu that has accelerators, gets 100 + 59 + 18 = 177 by 28
        // pixels.
        return {width, option->fontMetrics.lineSpacing() + 12};
    }

private:
    // True when any action's text holds a tab, which refresh puts before an accelerator; so one
    // accelerator widens every row of its menu.
    static bool has_accelerator(const QWidget* widget) {
        if (!widget) return false;
        for (const QAction* action : widget->actions())
            if (action->text().contains(QLatin1Char('\t'))) return true;
        return false;
    }
};

// One MenuStyle shared by all night menus, made on first use and parented to the application; the
// QPointer makes a new one if it was ever destroyed.
QStyle* menu_style() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new MenuStyle;
        style->setParent(qApp);
    }
    return style;
}

// Mnemonic letters are compared after case folding, so a typed "A" matches an underlined "a".
QString fold(const QString& text) { return text.toCaseFolded(); }

}  // namespace

// Reads and writes the string by reference, so the string must outlive every entry bound to it;
// its address is the third member, the id that add compares to group radio buttons.
Variable bind_text(std::string& value) {
    return Variable{[&value] { return value; }, [&value](const std::string& v) { value = v; }, &value};
}

// The flag is seen as "1" or "0"; writing any other string stores false.
Variable bind_flag(bool& value) {
    return Variable{[&value] { return std::string(value ? "1" : "0"); },
                    [&value](const std::string& v) { value = v == "1"; }, &value};
}

// Puts Qt's '&' marker before the character at position and doubles every '&' already in the label
// so Qt shows it as text. Example: "Save & quit" with position 0 gives "&Save && quit"; a position
// outside the label, such as -1, adds no marker.
QString with_mnemonic(const QString& label, int position) {
    QString out;
    out.reserve(label.size() + 2);
    for (int i = 0; i < label.size(); ++i) {
        if (i == position) out += QLatin1Char('&');
        if (label[i] == QLatin1Char('&')) out += QLatin1Char('&');
        out += label[i];
    }
    return out;
}

// A fixed letter wins: its first occurrence in the lower-cased rendered label, or -1 when the
// label lacks it. Without one, the caller's underline index is used unchanged.
int mnemonic_position(const QString& rendered, int underline, std::optional<char> fixed) {
    if (fixed) return int(rendered.toLower().indexOf(QLatin1Char(*fixed)));
    return underline;
}

// --- NightMenu ---

NightMenu::NightMenu(QWidget* parent) : QMenu(parent) {
    install_accessibility();
    // Every night menu uses the shared MenuStyle, whose metrics must agree with the coordinates
    // paintEvent draws at.
    setStyle(menu_style());
    setProperty("nightMenu", true);
    setMinimumWidth(142);
    // With the frame and the vertical margin, 5 pixels under the last row.
    setContentsMargins(0, 0, 0, 1);
    setTearOffEnabled(false);
    setSeparatorsCollapsible(false);
    // The owner is the parent's top-level window, where the open popup is recorded; a menu without
    // a parent records nothing.
    owner_ = parent ? parent->window() : nullptr;
    // Labels are translated afresh each time the menu is about to show.
    connect(this, &QMenu::aboutToShow, this, &NightMenu::refresh);
}

// Clears the owner's record only if it still names this menu, so open_popup never hands out a
// destroyed menu.
NightMenu::~NightMenu() {
    if (owner_ && owner_->property(OPEN_POPUP).value<QObject*>() == this)
        owner_->setProperty(OPEN_POPUP, QVariant());
}

int NightMenu::add(Entry entry) {
    // Entries are only ever appended, so the returned index is both the position in entries_ and
    // the order of the actions in the QMenu.
    int index = size();
    QAction* action = nullptr;
    if (entry.kind == EntryKind::separator) {
        action = addSeparator();
    } else if (entry.kind == EntryKind::cascade) {
        // The submenu learns its holder, so root(), showEvent, hideEvent and the Left and Escape
        // keys can tell it is a nested level.
        entry.submenu->parent_menu_ = this;
        action = addMenu(entry.submenu);
    } else {
        action = addAction(QString());
        // Triggering goes through invoke, which updates the bound variable before it runs the
        // callback.
        connect(action, &QAction::triggered, this, [this, action] { invoke(index_of(action)); });
    }
    if (entry.kind == EntryKind::checkbutton || entry.kind == EntryKind::radiobutton) action->setCheckable(true);
    if (entry.kind == EntryKind::radiobutton) {
        QActionGroup* group = nullptr;
        // Radio buttons on the same variable id share one exclusive QActionGroup, made for the
        // first of them.
        for (auto& [id, g] : groups_)
            if (id == entry.variable->id) group = g;
        if (!group) {
            group = new QActionGroup(this);
            group->setExclusive(true);
            groups_.emplace_back(entry.variable->id, group);
        }
        group->addAction(action);
    }
    entry.qaction = action;
    entries_.push_back(std::move(entry));
    // An entry with no callback, unless it is a cascade, starts disabled, although its requested
    // state stays true.
    if (!runnable(index)) action->setEnabled(false);
    refresh();
    return index;
}

// Entry fields in order: kind, label, underline, accelerator, action, state, variable, on value,
// off value, submenu, qaction; add fills in the qaction.
int NightMenu::add_command(const Text& label, std::function<void()> action, int underline, const QString& accelerator) {
    Entry e{EntryKind::command, label, underline, accelerator, std::move(action), true, {}, {}, {}, {}, nullptr};
    return add(std::move(e));
}

int NightMenu::add_checkbutton(const Text& label, Variable variable, std::function<void()> action, int underline,
                               std::string on_value, std::string off_value) {
    Entry e{EntryKind::checkbutton, label, underline, {}, std::move(action), true, std::move(variable),
            std::move(on_value), std::move(off_value), {}, nullptr};
    return add(std::move(e));
}

// The variable holds value while this button is chosen.
int NightMenu::add_radiobutton(const Text& label, Variable variable, std::string value, std::function<void()> action,
                               int underline) {
    Entry e{EntryKind::radiobutton, label, underline, {}, std::move(action), true, std::move(variable),
            std::move(value), {}, {}, nullptr};
    return add(std::move(e));
}

int NightMenu::add_cascade(const Text& label, NightMenu* submenu, int underline) {
    // A null submenu is rejected before any action is added.
    if (!submenu) throw std::invalid_argument("cascade without a submenu");
    Entry e{EntryKind::cascade, label, underline, {}, {}, true, {}, {}, {}, submenu, nullptr};
    return add(std::move(e));
}

int NightMenu::add_separator() { return add(Entry{EntryKind::separator, Text(), -1, {}, {}, true, {}, {}, {}, {}, nullptr}); }

EntryKind NightMenu::kind(int index) const { return entries_.at(std::size_t(index)).kind; }

// Matches a label's message key, or its reference when it has no message; separators are skipped,
// and -1 means no match.
int NightMenu::index(const std::string& label) const {
    for (int i = 0; i < size(); ++i) {
        const Entry& e = entries_[std::size_t(i)];
        if (e.kind == EntryKind::separator) continue;
        if (const Message* m = e.label.message()) {
            if (m->key() == label) return i;
        } else if (e.label.reference() == label) {
            return i;
        }
    }
    return -1;
}

const Text& NightMenu::label(int index) const { return entries_.at(std::size_t(index)).label; }

// The requested state is kept apart from the action's flag: an entry with no callback stays
// disabled even when enabled is true. Separators ignore the call.
void NightMenu::set_enabled(int index, bool enabled) {
    Entry& e = entries_.at(std::size_t(index));
    if (e.kind == EntryKind::separator) return;
    e.state = enabled;
    e.qaction->setEnabled(enabled && runnable(index));
    update();
}

bool NightMenu::state(int index) const { return entries_.at(std::size_t(index)).state; }

// Reports the effective flag, so an entry that was asked to be enabled but has no callback still
// reads false.
bool NightMenu::enabled(int index) const {
    const Entry& e = entries_.at(std::size_t(index));
    return e.kind != EntryKind::separator && e.qaction->isEnabled();
}

bool NightMenu::runnable(int index) const {
    const Entry& e = entries_.at(std::size_t(index));
    return e.kind == EntryKind::cascade || (e.kind != EntryKind::separator && e.action);
}

QAction* NightMenu::action(int index) const { return entries_.at(std::size_t(index)).qaction; }

NightMenu* NightMenu::submenu(int index) const { return entries_.at(std::size_t(index)).submenu; }

// A getter that throws counts as unchecked, so a failing variable cannot break refresh or
// painting.
bool NightMenu::checked(int index) const {
    const Entry& e = entries_.at(std::size_t(index));
    if (!e.variable) return false;
    try {
        return e.variable->get() == e.on_value;
    } catch (...) {
        return false;
    }
}

// Only enabled commands, check buttons and radio buttons run. A check button flips between its on
// and off values and a radio button writes its own value, before the callback runs; an index out
// of range is ignored.
void NightMenu::invoke(int index) {
    if (index < 0 || index >= size()) return;
    Entry& e = entries_[std::size_t(index)];
    if (e.kind == EntryKind::separator || e.kind == EntryKind::cascade || !e.qaction->isEnabled()) return;
    if (e.kind == EntryKind::checkbutton) e.variable->set(checked(index) ? e.off_value : e.on_value);
    if (e.kind == EntryKind::radiobutton) e.variable->set(e.on_value);
    // The action may destroy this menu (a language switch rebuilds nothing, but be safe).
    std::function<void()> run = e.action;
    QPointer<NightMenu> self(this);
    if (run) run();
    if (self) refresh();
}

std::optional<char> NightMenu::fixed_letter(int index) const {
    const Entry& e = entries_.at(std::size_t(index));
    const Message* m = e.label.message();
    // A fixed letter applies only to a label with a message and a non-negative underline, and only
    // where POPUP_MNEMONICS has a row for the current language code and that message key.
    if (!m || e.underline < 0) return std::nullopt;
    const std::string& language = ui::locale(this).code();
    for (const FixedMnemonic& f : POPUP_MNEMONICS)
        if (language == f.language && m->key() == f.key) return f.letter;
    return std::nullopt;
}

QString NightMenu::rendered_label(int index) const { return ui::tr(this, entries_.at(std::size_t(index)).label); }

int NightMenu::mnemonic(int index) const {
    const Entry& e = entries_.at(std::size_t(index));
    if (e.kind == EntryKind::separator) return -1;
    return mnemonic_position(rendered_label(index), e.underline, fixed_letter(index));
}

QString NightMenu::accelerator(int index) const { return entries_.at(std::size_t(index)).accelerator; }

// Each text becomes the label with its mnemonic marker, then a tab and the accelerator when there
// is one, which MenuStyle detects to widen the rows. setText runs only when the text has changed,
// and checked states are read again from the variables so that outside changes show.
void NightMenu::refresh() {
    for (int i = 0; i < size(); ++i) {
        Entry& e = entries_[std::size_t(i)];
        if (e.kind == EntryKind::separator) continue;
        QString text = with_mnemonic(rendered_label(i), mnemonic(i));
        if (!e.accelerator.isEmpty()) text += QLatin1Char('\t') + e.accelerator;
        if (e.qaction->text() != text) e.qaction->setText(text);
        if (e.variable) e.qaction->setChecked(checked(i));
    }
    update();
}

int NightMenu::index_of(const QAction* action) const {
    for (int i = 0; i < size(); ++i)
        if (entries_[std::size_t(i)].qaction == action) return i;
    return -1;
}

int NightMenu::active() const { return index_of(activeAction()); }

// Same formula as MenuStyle's item height.
int NightMenu::row_height() const { return fontMetrics().lineSpacing() + 12; }

std::vector<int> NightMenu::enabled_indices() const {
    std::vector<int> out;
    for (int i = 0; i < size(); ++i)
        if (enabled(i)) out.push_back(i);
    return out;
}

void NightMenu::select(int index) {
    if (index == active()) return;
    // A plain entry, a hidden menu or a disabled entry can be made active directly, since no
    // submenu can open then.
    if (kind(index) != EntryKind::cascade || !isVisible() || !enabled(index)) {
        setActiveAction(action(index));
        return;
    }
    // QMenu::setActiveAction would open a cascade's submenu at once, and that submenu would then
    // take the keys; Qt's own Down key makes an entry active without opening anything, so the
    // highlight walks there with it. Right or Return opens the submenu.
    std::vector<int> on = enabled_indices();
    // Each Down press moves to the next enabled entry, wrapping, so at most size + 1 presses reach
    // the target; the bound ends the loop if it is never reached.
    for (std::size_t k = 0; k <= on.size() && active() != index; ++k) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QMenu::keyPressEvent(&down);
    }
}

// Moves by offset through the enabled entries with wrap-around; with none active, +1 picks the
// first and -1 the last. Example: 4 enabled entries with the first active and offset -1 gives ((0
// - 1) % 4 + 4) % 4 = 3, the last.
void NightMenu::step(int offset) {
    std::vector<int> on = enabled_indices();
    if (on.empty()) return;
    int n = int(on.size());
    int start = offset > 0 ? -1 : 0;
    for (int k = 0; k < n; ++k)
        if (on[std::size_t(k)] == active()) start = k;
    select(on[std::size_t(((start + offset) % n + n) % n)]);
}

// The first enabled entry whose mnemonic character folds equal to typed is chosen; false when none
// matches.
bool NightMenu::choose_by_mnemonic(const QString& typed) {
    QString wanted = fold(typed);
    for (int i : enabled_indices()) {
        QString label = rendered_label(i);
        int at = mnemonic(i);
        if (at < 0 || at >= label.size() || fold(label.mid(at, 1)) != wanted) continue;
        select(i);
        // Return runs the entry the way Qt does: a cascade opens its submenu with its first
        // entry selected, anything else closes the popup and runs.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QMenu::keyPressEvent(&enter);
        return true;
    }
    return false;
}

// Climbs while the holder is visible, so a submenu opened on its own is its own root.
NightMenu* NightMenu::root() {
    NightMenu* menu = this;
    while (menu->parent_menu_ && menu->parent_menu_->isVisible()) menu = menu->parent_menu_;
    return menu;
}

void NightMenu::close_popup() {
    // Deepest level first, like the levels were opened.
    std::vector<QMenu*> levels{root()};
    // The chain is followed from the root through each level's active entry while its submenu is
    // visible.
    while (true) {
        QAction* a = levels.back()->activeAction();
        if (!a || !a->menu() || !a->menu()->isVisible()) break;
        levels.push_back(a->menu());
    }
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) (*it)->hide();
}

NightMenu* NightMenu::open_popup(const QWidget* window) {
    if (!window) return nullptr;
    // Null when nothing is recorded or the recorded menu is hidden.
    auto* menu = qobject_cast<NightMenu*>(window->property(OPEN_POPUP).value<QObject*>());
    return menu && menu->isVisible() ? menu : nullptr;
}

void NightMenu::tk_popup(const QPoint& position, bool keyboard, BarHooks hooks) {
    // Closes any other top-level night popup of the same window, keeps the hooks until the next
    // hide, and with keyboard set selects the first enabled entry at once.
    if (NightMenu* open = open_popup(owner_)) open->close_popup();
    hooks_ = std::move(hooks);
    has_hooks_ = true;
    popup(position);
    if (keyboard) step(+1);
}

void NightMenu::showEvent(QShowEvent* event) {
    QMenu::showEvent(event);
    // Only a menu shown at top level, not as a visible holder's submenu, is recorded as the
    // window's open popup.
    if (owner_ && !(parent_menu_ && parent_menu_->isVisible()))
        owner_->setProperty(OPEN_POPUP, QVariant::fromValue<QObject*>(this));
}

void NightMenu::hideEvent(QHideEvent* event) {
    QMenu::hideEvent(event);
    if (parent_menu_ && parent_menu_->isVisible() && QAccessible::isActive()) {
        // Back from a submenu the holder's active entry is unchanged, so Qt says nothing: screen
        // readers are told the focus is on it again, unless the whole menu closed meanwhile.
        QMetaObject::invokeMethod(
            parent_menu_,
            [holder = parent_menu_] {
                // Runs after Qt has finished hiding, and checks again that the holder is still
                // shown, still has an active entry and that accessibility is still on.
                int at = holder ? holder->active() : -1;
                if (at < 0 || !holder->isVisible() || !QAccessible::isActive()) return;
                QAccessibleEvent focus(holder, QAccessible::Focus);
                focus.setChild(at);
                QAccessible::updateAccessibility(&focus);
            },
            Qt::QueuedConnection);
    }
    // Cleared only while it names this menu, so hiding a submenu leaves the top-level record in
    // place.
    if (owner_ && owner_->property(OPEN_POPUP).value<QObject*>() == this) owner_->setProperty(OPEN_POPUP, QVariant());
    if (!has_hooks_) return;
    has_hooks_ = false;
    // The hooks are consumed once and cleared before on_close runs, so the callback may open a new
    // popup with new hooks without them being wiped here.
    std::function<void()> on_close = std::move(hooks_.on_close);
    hooks_ = {};
    if (on_close) on_close();
}

void NightMenu::keyPressEvent(QKeyEvent* event) {
    // Every key is accepted here; QMenu sees only Return, Enter, Space and the Left, Right and
    // Escape cases passed on below.
    event->accept();
    bool submenu_level = parent_menu_ && parent_menu_->isVisible();
    int current = active();
    switch (event->key()) {
    case Qt::Key_Up:
        step(-1);
        return;
    case Qt::Key_Down:
        step(+1);
        return;
    case Qt::Key_Home:
    case Qt::Key_End: {
        std::vector<int> on = enabled_indices();
        if (!on.empty()) select(event->key() == Qt::Key_Home ? on.front() : on.back());
        return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        QMenu::keyPressEvent(event);
        return;
    case Qt::Key_Escape:
        // At a submenu Escape closes only that level, as QMenu does; at top level it closes the
        // whole popup.
        if (submenu_level)
            QMenu::keyPressEvent(event);
        else
            close_popup();
        return;
    case Qt::Key_F10:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        close_popup();
        return;
    case Qt::Key_Right:
        // Right opens an enabled cascade; otherwise, at top level only, it asks the bar hooks for
        // the next menu (+1), as Left asks for the previous one (-1).
        if (current >= 0 && kind(current) == EntryKind::cascade && enabled(current)) {
            QMenu::keyPressEvent(event);
        } else if (!submenu_level && has_hooks_ && hooks_.neighbour) {
            hooks_.neighbour(+1);
        }
        return;
    case Qt::Key_Left:
        if (submenu_level)
            QMenu::keyPressEvent(event);
        else if (has_hooks_ && hooks_.neighbour)
            hooks_.neighbour(-1);
        return;
    default:
        break;
    }
    QString typed = event->text();
    // Any other printable key is treated as a mnemonic; a letter with no match does nothing.
    if (!typed.isEmpty() && typed.at(0).isPrint()) choose_by_mnemonic(typed);
}

void NightMenu::mouseMoveEvent(QMouseEvent* event) {
    QPoint at = event->position().toPoint();
    if (!rect().contains(at)) {
        NightMenu* first = root();
        // Outside this level, the root's hover hook may claim the move by returning true;
        // otherwise QMenu tracks it across the other levels.
        if (first->has_hooks_ && first->hooks_.hover && first->hooks_.hover(event->globalPosition().toPoint())) return;
        QMenu::mouseMoveEvent(event);
        return;
    }
    // Separators and disabled entries are never selected; pointing at them changes nothing.
    QAction* under = actionAt(at);
    // The event is accepted so that QMenu keeps its current highlight.
    if (!under || under->isSeparator() || !under->isEnabled()) {
        event->accept();
        return;
    }
    QMenu::mouseMoveEvent(event);
}

void NightMenu::mousePressEvent(QMouseEvent* event) {
    // A press outside every level only closes the popup; it never reaches the widget under it.
    if (!qobject_cast<QMenu*>(QApplication::widgetAt(event->globalPosition().toPoint())))
        setAttribute(Qt::WA_NoMouseReplay);
    QMenu::mousePressEvent(event);
}

void NightMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A one-pixel LINE frame around an INK area.
    p.fillRect(rect(), LINE.color());
    p.fillRect(rect().adjusted(1, 1, -1, -1), INK.color());
    p.setFont(font());
    // Coordinates below are those of the drawing area inside the 1-pixel frame.
    const int width = this->width() - 2;
    p.translate(1, 1);
    const QAction* current = activeAction();
    for (int i = 0; i < size(); ++i) {
        const Entry& e = entries_[std::size_t(i)];
        // actionGeometry is in widget coordinates; moving it back by the frame matches the
        // translated painter.
        QRect geometry = actionGeometry(e.qaction).translated(-1, -1);
        int top = geometry.top();
        int bottom = geometry.bottom() + 1;
        if (e.kind == EntryKind::separator) {
            int middle = (top + bottom) / 2;
            p.setPen(LINE.color());
            p.drawLine(9, middle, width - 10, middle);
            continue;
        }
        bool on = e.qaction->isEnabled();
        QColor color = on ? TEXT.color() : MUTED.color();
        if (e.qaction == current && on) {
            // Only an enabled active entry gets the SELECTED box, inset 3 pixels on the left and 6
            // on the right; the outline is shrunk by one so it stays inside the fill.
            QRect box(QPoint(3, top), QPoint(width - 6, bottom - 1));
            p.fillRect(box, SELECTED.color());
            p.setPen(TEAL.color());
            p.drawRect(box.adjusted(0, 0, -1, -1));
        }
        QRect row(0, top, width, bottom - top);
        QString mark;
        // Marks come from the bound variable rather than the action's checked flag and are centred
        // in a 20-pixel column from x = 6.
        if (e.kind == EntryKind::checkbutton) mark = checked(i) ? QStringLiteral("✓") : QStringLiteral("□");
        if (e.kind == EntryKind::radiobutton) mark = checked(i) ? QStringLiteral("●") : QStringLiteral("○");
        if (!mark.isEmpty()) {
            p.setPen(on ? GOLD.color() : MUTED.color());
            p.drawText(QRect(6, top, 20, bottom - top), Qt::AlignCenter, mark);
        }
        p.setPen(color);
        // The label starts at x = 30, the offset MenuStyle reserves room for.
        p.drawText(row.adjusted(30, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                   with_mnemonic(rendered_label(i), mnemonic(i)));
        if (!e.accelerator.isEmpty()) {
            p.setPen(MUTED.color());
            // Accelerators are right-aligned 18 pixels from the right edge, inside the 18-pixel
            // column MenuStyle adds.
            p.drawText(row.adjusted(0, 0, -18, 0), Qt::AlignRight | Qt::AlignVCenter, e.accelerator);
        }
        if (e.kind == EntryKind::cascade) {
            p.setPen(on ? GOLD.color() : MUTED.color());
            p.drawText(QRect(width - 28, top, 20, bottom - top), Qt::AlignCenter, QStringLiteral("›"));
        }
    }
}

}  // namespace ombrelis::ui
