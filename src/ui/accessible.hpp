#pragma once
// What screen readers see of the widgets the program draws itself. The menu bar is a menu bar
// of menu items, each holding its popup; a popup is a menu of its entries (names in the interface
// language, check and radio states, disabled entries, accelerators), reached from the bar button,
// the cascade entry or the window it was opened from (a window lists its open context menu as its
// last child); the mosaic is a list of its tiles (titles, selection, the active tile as the
// focused one). Qt's own interfaces would show the bar as check boxes in a filler and leave the
// popups out of the tree (Qt lists no popup window among the application's children). Event
// thread only.
#include <QtGlobal>

class QAccessibleInterface;
class QObject;
class QString;

namespace ombrelis::ui {

// Installs the factory of these interfaces, once; every widget concerned calls it when built.
void install_accessibility();

// The factory itself: an interface for a MenuBar, MenuButton, NightMenu, Mosaic, the main window
// or a NightWindow, else null.
QAccessibleInterface* accessible_factory(const QString& class_name, QObject* object);

}  // namespace ombrelis::ui
