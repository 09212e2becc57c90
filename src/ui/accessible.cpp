/*
 * Gives screen readers a tree for the widgets the program draws itself: a factory hands Qt one
 * interface for each menu bar, bar button, popup menu, mosaic and top-level window of the program.
 * Menus and the mosaic make child interfaces on demand, one per entry or tile, and register them
 * with Qt. Parents are found each time by walking the widget hierarchy (bar_of, button_of,
 * holder_of), not stored, so the tree follows the menus as they open and close. Focus is passed
 * down from window to context popup, to menu, to open submenu and on to the active entry.
 * install_accessibility installs the factory and an event filter that names Qt's own unnamed
 * context menus.
 */
#include "ui/accessible.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QKeySequence>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>

#include <vector>

#include "ui/chrome.hpp"
#include "ui/dialogs.hpp"
#include "ui/mosaic.hpp"
#include "ui/night_menu.hpp"

namespace ombrelis::ui {

namespace {

// Null in, null out, without asking Qt.
QAccessibleInterface* of(QObject* object) { return object ? QAccessible::queryAccessibleInterface(object) : nullptr; }

// The bar a button belongs to, and the button's place in it.
std::pair<MenuBar*, int> bar_of(const MenuButton* button) {
    // The first MenuBar among the ancestors decides: a button inside a bar but not among its
    // buttons gets that bar with index -1.
    for (QWidget* w = button->parentWidget(); w; w = w->parentWidget())
        if (auto* bar = qobject_cast<MenuBar*>(w)) {
            for (int i = 0; i < bar->size(); ++i)
                if (bar->button(i) == button) return {bar, i};
            return {bar, -1};
        }
    return {nullptr, -1};
}

// The bar button that opens a menu, if the menu is one of a bar's.
MenuButton* button_of(const NightMenu* menu) {
    // Every MenuBar in the window of the menu's parent is searched; a menu with no parent widget
    // has no bar button.
    QWidget* top = menu->parentWidget() ? menu->parentWidget()->window() : nullptr;
    if (!top) return nullptr;
    for (MenuBar* bar : top->findChildren<MenuBar*>())
        for (int i = 0; i < bar->size(); ++i)
            if (bar->menu(i) == menu) return bar->button(i);
    return nullptr;
}

// The menu that holds a submenu's cascade entry, if any.
NightMenu* holder_of(const NightMenu* menu) {
    // The menu action is associated with each widget it was added to; the first of them that is a
    // NightMenu other than the menu itself holds the cascade entry.
    for (QObject* object : menu->menuAction()->associatedObjects())
        if (auto* holder = qobject_cast<NightMenu*>(object); holder && holder != menu) return holder;
    return nullptr;
}

// --- the menu bar ---

class BarAccessible final : public QAccessibleWidget {
public:
    // Its children are the bar's buttons, in bar order.
    explicit BarAccessible(MenuBar* bar) : QAccessibleWidget(bar, QAccessible::MenuBar) {}
    MenuBar* bar() const { return static_cast<MenuBar*>(widget()); }

    int childCount() const override { return bar()->size(); }
    QAccessibleInterface* child(int index) const override {
        return index >= 0 && index < bar()->size() ? of(bar()->button(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; child && i < bar()->size(); ++i)
            if (child->object() == bar()->button(i)) return i;
        return -1;
    }
    QAccessibleInterface* focusChild() const override {
        // The first button in bar order that has the focus or whose menu is open wins. If button 0
        // has the focus while menu 2 is open, button 0 is reported.
        for (int i = 0; i < bar()->size(); ++i)
            if (bar()->button(i)->hasFocus() || i == bar()->open_index()) return child(i);
        return nullptr;
    }
};

// A bar button shown as a menu item whose single child is the popup it opens.
class MenuButtonAccessible final : public QAccessibleWidget {
public:
    explicit MenuButtonAccessible(MenuButton* button) : QAccessibleWidget(button, QAccessible::MenuItem) {}
    MenuButton* button() const { return static_cast<MenuButton*>(widget()); }

    // The bar found among the ancestors, else Qt's usual widget parent.
    QAccessibleInterface* parent() const override {
        auto [bar, index] = bar_of(button());
        return bar ? of(bar) : QAccessibleWidget::parent();
    }
    // One child only when the bar gives a menu for this button's index.
    int childCount() const override { return menu() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override { return index == 0 ? of(menu()) : nullptr; }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && menu() && child->object() == menu() ? 0 : -1;
    }
    QAccessibleInterface* focusChild() const override {
        NightMenu* open = menu();
        // Passed on to the menu, so the focus lands on its active entry, not on the menu itself.
        return open && open->isVisible() ? of(open)->focusChild() : nullptr;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Accelerator) {
            auto [bar, index] = bar_of(button());
            // No accelerator unless the button is listed in a bar that has a mnemonic letter for
            // it.
            if (!bar || index < 0 || bar->mnemonic_letter(index).isNull()) return {};
            // A mnemonic 'f' becomes Alt+F, written as the platform writes key sequences.
            return QKeySequence(Qt::ALT | Qt::Key(bar->mnemonic_letter(index).toUpper().unicode()))
                .toString(QKeySequence::NativeText);
        }
        if (t == QAccessible::Name) return button()->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // Reached by F10, Alt and the arrows although Tab passes it by.
        s.focusable = button()->isEnabled();
        s.hasPopup = true;
        s.expanded = button()->isChecked();
        // While its menu is open, the focus is on the menu's active entry.
        if (s.expanded) s.focused = false;
        // The button's checked state only means its menu is open, reported as expanded above, so
        // it is not shown as a check box.
        s.checkable = false;
        s.checked = false;
        return s;
    }
    QStringList actionNames() const override { return {QAccessibleActionInterface::showMenuAction()}; }
    void doAction(const QString& name) override {
        auto [bar, index] = bar_of(button());
        // Only the show-menu action, only on an enabled button and not while the bar is already
        // posting a menu.
        if (name == QAccessibleActionInterface::showMenuAction() && bar && index >= 0 && button()->isEnabled() &&
            !bar->posting())
            bar->invoke(index);
    }
    // The same Alt accelerator is given whatever the action name.
    QStringList keyBindingsForAction(const QString&) const override { return {text(QAccessible::Accelerator)}; }

private:
    // Looked up through the bar on each call, so a menu replaced in the bar is seen at once.
    NightMenu* menu() const {
        auto [bar, index] = bar_of(button());
        return bar && index >= 0 ? bar->menu(index) : nullptr;
    }
};

// --- popup menus ---

class EntryAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // One entry of a NightMenu, identified by its action. Both are held by QPointer, so the entry
    // turns invalid once either is deleted or the action leaves the menu.
    EntryAccessible(NightMenu* menu, QAction* action) : menu_(menu), action_(action) {}

    // Valid only while both exist and the action is still listed in the menu.
    bool isValid() const override { return menu_ && action_ && index() >= 0; }
    QObject* object() const override { return action_; }
    QWindow* window() const override { return menu_ ? menu_->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return of(menu_); }
    // A cascade entry has its submenu as its only child.
    QAccessibleInterface* child(int index) const override { return index == 0 ? of(submenu()) : nullptr; }
    int childCount() const override { return submenu() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && submenu() && child->object() == submenu() ? 0 : -1;
    }
    QString text(QAccessible::Text t) const override {
        int i = index();
        // Separators, and entries no longer in the menu, have no text.
        if (i < 0 || menu_->kind(i) == EntryKind::separator) return {};
        switch (t) {
        case QAccessible::Name:
            return menu_->rendered_label(i);
        case QAccessible::Accelerator:
            return menu_->accelerator(i);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        // actionGeometry is in menu coordinates; Qt wants screen coordinates.
        QRect r = menu_->actionGeometry(action_);
        return QRect(menu_->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override {
        int i = index();
        // An entry no longer in the menu still reports MenuItem.
        return i >= 0 && menu_->kind(i) == EntryKind::separator ? QAccessible::Separator : QAccessible::MenuItem;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        int i = index();
        if (i < 0) {
            s.invalid = true;
            return s;
        }
        EntryKind kind = menu_->kind(i);
        // Set before the separator return, so separators also turn invisible while their menu is
        // closed.
        if (!menu_->isVisible()) s.invisible = true;
        if (kind == EntryKind::separator) return s;
        bool on = menu_->enabled(i);
        s.disabled = !on;
        s.focusable = on;
        s.selectable = on;
        // Only the active entry of a shown menu is selected and hot-tracked.
        if (menu_->isVisible() && menu_->active() == i) {
            // While its submenu is open the focus is on the submenu's entry: one focused item.
            s.focused = !(kind == EntryKind::cascade && submenu() && submenu()->isVisible());
            s.selected = true;
            s.hotTracked = true;
        }
        // Check and radio entries both carry a checked state.
        if (kind == EntryKind::checkbutton || kind == EntryKind::radiobutton) {
            s.checkable = true;
            s.checked = menu_->checked(i);
        }
        if (kind == EntryKind::cascade) {
            s.hasPopup = true;
            s.expanded = submenu() && submenu()->isVisible();
        }
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override {
        int i = index();
        // Disabled or vanished entries offer nothing. Radio and plain entries both fall to the
        // press action.
        if (i < 0 || !menu_->enabled(i)) return {};
        switch (menu_->kind(i)) {
        case EntryKind::cascade:
            return {showMenuAction()};
        case EntryKind::checkbutton:
            return {toggleAction()};
        default:
            return {pressAction()};
        }
    }
    void doAction(const QString& name) override {
        // Names not offered right now are refused, so a disabled entry does nothing.
        if (!actionNames().contains(name)) return;
        int i = index();
        if (name == showMenuAction()) {
            // As Right does from the keyboard: the submenu opens with its first entry active.
            if (!menu_->isVisible()) return;
            menu_->setActiveAction(action_);
            // The entry is made active first, so the synthesized Right key opens this entry's
            // submenu through the menu's own key handling.
            QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
            QCoreApplication::sendEvent(menu_, &right);
            return;
        }
        // Chosen as a click would: the popup closes, then the entry runs.
        QPointer<NightMenu> menu = menu_;
        if (menu->isVisible()) menu->close_popup();
        // The index was taken before closing, while the action was surely listed.
        if (menu) menu->invoke(i);
    }
    QStringList keyBindingsForAction(const QString&) const override {
        int i = index();
        if (i < 0) return {};
        QStringList keys;
        QString label = menu_->rendered_label(i);
        int at = menu_->mnemonic(i);
        // The mnemonic is a position in the rendered label: "Open" with mnemonic 0 gives "o". A
        // position outside the label adds no key.
        if (at >= 0 && at < label.size()) keys << label.mid(at, 1).toLower();
        if (!menu_->accelerator(i).isEmpty()) keys << menu_->accelerator(i);
        return keys;
    }

private:
    // The action's position in the menu's action list, -1 once either is gone or the action is no
    // longer listed.
    int index() const { return menu_ && action_ ? int(menu_->actions().indexOf(action_.data())) : -1; }
    NightMenu* submenu() const {
        int i = index();
        // Null for any entry that is not a cascade.
        return i >= 0 && menu_->kind(i) == EntryKind::cascade ? menu_->submenu(i) : nullptr;
    }

    QPointer<NightMenu> menu_;
    QPointer<QAction> action_;
};

class MenuAccessible final : public QAccessibleWidget {
public:
    // A popup menu whose children are its entries, separators included, in action order.
    explicit MenuAccessible(NightMenu* menu) : QAccessibleWidget(menu, QAccessible::PopupMenu) {}
    NightMenu* menu() const { return static_cast<NightMenu*>(widget()); }

    QAccessibleInterface* parent() const override {
        // The parent is the first that applies: the cascade entry in the holding menu, the bar
        // button, the window of the parent widget, then Qt's default.
        if (NightMenu* holder = holder_of(menu())) {
            // The holder's child for the cascade entry, so the submenu hangs from the entry
            // interface.
            if (QAccessibleInterface* menu_interface = of(holder))
                return menu_interface->child(int(holder->actions().indexOf(menu()->menuAction())));
        }
        if (MenuButton* button = button_of(menu())) return of(button);
        // A context menu hangs from the window it was opened over, which lists it while open.
        if (QWidget* owner = menu()->parentWidget() ? menu()->parentWidget()->window() : nullptr) return of(owner);
        return QAccessibleWidget::parent();
    }
    int childCount() const override { return menu()->size(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= menu()->size()) return nullptr;
        QAction* action = menu()->action(index);
        // One interface per entry, kept by Qt with the action and deleted with it.
        QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(action);
        if (!entry) {
            entry = new EntryAccessible(menu(), action);
            QAccessible::registerAccessibleInterface(entry);
        }
        return entry;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Only entry roles are matched; an action not in this menu gives -1.
        if (!child || (child->role() != QAccessible::MenuItem && child->role() != QAccessible::Separator)) return -1;
        return int(menu()->actions().indexOf(qobject_cast<QAction*>(child->object())));
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The screen point is mapped into menu coordinates before looking up the entry.
        QAction* action = menu()->actionAt(menu()->mapFromGlobal(QPoint(x, y)));
        return action ? child(int(menu()->actions().indexOf(action))) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        if (!menu()->isVisible()) return nullptr;
        int active = menu()->active();
        if (active < 0) return nullptr;
        // The deepest open level holds the focus.
        NightMenu* sub = menu()->kind(active) == EntryKind::cascade ? menu()->submenu(active) : nullptr;
        if (sub && sub->isVisible()) {
            if (QAccessibleInterface* deeper = of(sub)->focusChild()) return deeper;
        }
        return child(active);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // The popup holds the keyboard, but screen readers are to follow its active entry.
        s.focused = false;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        // Only the name is replaced; every other text comes from Qt's widget interface.
        if (t != QAccessible::Name) return QAccessibleWidget::text(t);
        // Named after what opens it: the bar button or the cascade entry.
        if (NightMenu* holder = holder_of(menu())) {
            int at = int(holder->actions().indexOf(menu()->menuAction()));
            // The label of the cascade entry that opens this submenu.
            if (at >= 0) return holder->rendered_label(at);
        }
        if (MenuButton* button = button_of(menu())) return button->text();
        // A context menu keeps whatever accessible name it was given.
        return menu()->accessibleName();
    }
};

// --- windows ---

// The open context menu of a window (row, tile and tree menus), not a bar menu or a submenu.
NightMenu* context_popup(const QWidget* window) {
    // An open popup counts only when no bar button opens it and no menu holds it as a submenu.
    NightMenu* open = NightMenu::open_popup(window);
    return open && !button_of(open) && !holder_of(open) ? open : nullptr;
}

// A window of the program as Qt shows it, with its open context menu as a last child: Qt lists
// no popup window anywhere, so a screen reader walking the tree would not find the menu.
class WindowAccessible final : public QAccessibleWidget {
public:
    // Keeps Qt's usual children and role, adding the open context menu after them.
    explicit WindowAccessible(QWidget* window) : QAccessibleWidget(window) {}

    // The popup takes the index just past Qt's children. With 5 widget children and a menu open,
    // the count is 6 and the menu is child 5.
    int childCount() const override { return QAccessibleWidget::childCount() + (context_popup(widget()) ? 1 : 0); }
    QAccessibleInterface* child(int index) const override {
        if (NightMenu* popup = context_popup(widget()); popup && index == QAccessibleWidget::childCount())
            return of(popup);
        return QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (NightMenu* popup = context_popup(widget()); popup && child && child->object() == popup)
            return QAccessibleWidget::childCount();
        return QAccessibleWidget::indexOfChild(child);
    }
    QAccessibleInterface* focusChild() const override {
        // The popup's active entry takes the focus when there is one; otherwise Qt's own focus
        // answer stands.
        if (NightMenu* popup = context_popup(widget()))
            if (QAccessibleInterface* entry = of(popup)->focusChild()) return entry;
        return QAccessibleWidget::focusChild();
    }
};

// The program's own top-level windows: the main window (a plain widget) and its secondary windows.
bool own_window(const QString& class_name, QObject* object) {
    // Only top-level widgets count: any NightWindow, or a widget whose class is exactly QWidget,
    // both by name and by meta-object, so subclasses of QWidget are excluded.
    if (!object->isWidgetType() || !static_cast<QWidget*>(object)->isWindow()) return false;
    return qobject_cast<NightWindow*>(object) ||
           (class_name == QLatin1String("QWidget") && object->metaObject() == &QWidget::staticMetaObject);
}

// --- the mosaic ---

// Whether the keys reach the widget: it has the focus and no popup menu holds the keyboard.
bool keyboard_in(const QWidget* widget) { return widget->hasFocus() && !QApplication::activePopupWidget(); }

class TileAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // A tile stands for a position on the page, not for an item. It has no QObject, so
    // MosaicAccessible registers it and Qt reaches it by id.
    TileAccessible(Mosaic* mosaic, int position) : mosaic_(mosaic), position_(position) {}

    // Valid while the mosaic exists and the position is below the current tile count; a page with
    // fewer tiles invalidates the positions past its end.
    bool isValid() const override { return mosaic_ && position_ < mosaic_->tile_count(); }
    QObject* object() const override { return nullptr; }
    // The native window of the mosaic's top-level window.
    QWindow* window() const override { return mosaic_ ? mosaic_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return of(mosaic_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        if (t == QAccessible::Name) return mosaic_->tile_title(position_);
        if (t == QAccessible::Description) return mosaic_->tile_description(position_);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        QRect r = mosaic_->tile_rect(position_);
        // tile_rect is in viewport coordinates; mapped to the screen from the viewport, not from
        // the mosaic.
        return QRect(mosaic_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        s.selected = mosaic_->tile_selected(position_);
        // The active tile is matched by its row. It counts as focused only while keys reach the
        // mosaic.
        if (mosaic_->active_tile().row() == position_) {
            s.active = true;
            s.focused = keyboard_in(mosaic_);
        }
        // A hidden mosaic makes every tile invisible; otherwise a tile outside the viewport is
        // offscreen.
        if (!mosaic_->isVisible()) {
            s.invisible = true;
        } else if (!mosaic_->viewport()->rect().intersects(mosaic_->tile_rect(position_))) {
            s.offscreen = true;
        }
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    // Both actions focus the mosaic and select the tile.
    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    void doAction(const QString& name) override {
        if (!isValid()) return;
        if (name == pressAction() || name == setFocusAction()) {
            // Focus first, so the selection happens with the keyboard already in the mosaic.
            mosaic_->setFocus(Qt::OtherFocusReason);
            mosaic_->select_tile(position_);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<Mosaic> mosaic_;
    int position_;
};

class MosaicAccessible final : public QAccessibleWidget {
public:
    explicit MosaicAccessible(Mosaic* mosaic) : QAccessibleWidget(mosaic, QAccessible::List) {}
    // The registered tile interfaces are deleted by their ids along with the list interface.
    ~MosaicAccessible() override {
        for (QAccessible::Id id : tiles_) QAccessible::deleteAccessibleInterface(id);
    }
    Mosaic* mosaic() const { return static_cast<Mosaic*>(widget()); }

    int childCount() const override { return mosaic()->tile_count(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= mosaic()->tile_count()) return nullptr;
        // A tile's interface stands for a place on the page: a new page keeps the interfaces.
        while (int(tiles_.size()) <= index)
            tiles_.push_back(QAccessible::registerAccessibleInterface(new TileAccessible(mosaic(), int(tiles_.size()))));
        // tiles_ now holds an id for every position up to index: a first child(3) on an empty list
        // registers four, for positions 0 to 3, and later calls reuse them.
        return QAccessible::accessibleInterface(tiles_[std::size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Tiles are matched by their registered ids. A tile past the current count, left from a
        // larger page, is reported as no child.
        QAccessible::Id id = child ? QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child)) : 0;
        for (std::size_t i = 0; i < tiles_.size(); ++i)
            if (tiles_[i] == id) return int(i) < mosaic()->tile_count() ? int(i) : -1;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // position_at works in viewport coordinates and gives a negative position where there is
        // no tile.
        int position = mosaic()->position_at(mosaic()->viewport()->mapFromGlobal(QPoint(x, y)));
        return position >= 0 ? child(position) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        // No focus child unless the keys reach the mosaic.
        if (!keyboard_in(mosaic())) return nullptr;
        QModelIndex active = mosaic()->active_tile();
        return active.isValid() ? child(active.row()) : nullptr;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.focusable = true;
        s.focused = keyboard_in(mosaic());
        s.multiSelectable = true;
        s.extSelectable = true;
        return s;
    }

private:
    // Filled lazily by the const child(); the index in this list is the tile's position.
    mutable std::vector<QAccessible::Id> tiles_;
};

}  // namespace

// Checked in this order, with the window test last; qobject_cast gives null on a null object, and
// own_window needs the explicit check.
QAccessibleInterface* accessible_factory(const QString& class_name, QObject* object) {
    if (auto* menu = qobject_cast<NightMenu*>(object)) return new MenuAccessible(menu);
    if (auto* bar = qobject_cast<MenuBar*>(object)) return new BarAccessible(bar);
    if (auto* button = qobject_cast<MenuButton*>(object)) return new MenuButtonAccessible(button);
    if (auto* mosaic = qobject_cast<Mosaic*>(object)) return new MosaicAccessible(mosaic);
    if (object && own_window(class_name, object)) return new WindowAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

namespace {

// Qt's own context menus (the edit menus of text fields) have no name: a screen reader would
// announce an unnamed menu. Each is named, as it is shown and before Qt announces it, after the
// field it was opened on.
class QtMenuNames final : public QObject {
public:
    using QObject::QObject;

protected:
    // Always returns false, so the Show event goes on to the menu and to Qt's announcement after
    // the name is set.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu || qobject_cast<NightMenu*>(menu) || !menu->accessibleName().isEmpty() || !menu->title().isEmpty())
            return false;
        QWidget* owner = menu->parentWidget();
        // The name is the owner's accessible name, else the title of the owner's window.
        QAccessibleInterface* face = of(owner);
        QString item = face ? face->text(QAccessible::Name) : QString();
        if (item.isEmpty() && owner) item = owner->window()->windowTitle();
        // Translated with the menu as context, from the menu_contextuel message with the field's
        // name.
        menu->setAccessibleName(ui::tr(menu, msg("menu_contextuel", {{"name", item.toStdString()}})));
        return false;
    }
};

}  // namespace

// Runs its body once. The filter is a child of the application, so it goes with it, and it is
// skipped when no application exists yet.
void install_accessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(accessible_factory);
    if (qApp) qApp->installEventFilter(new QtMenuNames(qApp));
}

}  // namespace ombrelis::ui
