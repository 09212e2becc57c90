#pragma once
// The night theme: one dark palette, the named widget styles and the font set that grows and
// shrinks with the text-size setting. Event thread only.
//
// How the styles reach Qt widgets
// -------------------------------
// `use_theme` installs, for the whole application:
//   * the Fusion style wrapped in a small proxy style (flat scroll bars with gold arrows, teal
//     focus rectangles);
//   * a QPalette in the night colours (Window INK, Base PANEL, Button PANEL, Highlight SELECTED,
//     texts TEXT, disabled texts MUTED / "#889991"); check boxes and radio buttons draw their
//     marks in GOLD;
//   * an application style sheet for the states a palette cannot express.
//
// Plain widget classes are themed by class:
//   QLineEdit            entry fields (PANEL, padding 5, LINE border, TEAL when focused,
//                        INK when disabled)
//   QPushButton          buttons (PANEL; hover CARD; pressed SELECTED; focus border TEAL;
//                        disabled text "#889991")
//   QTreeView and others item views (PANEL, selection SELECTED); the row height of every tree
//                        view follows `TextFonts::apply`
//   QHeaderView::section column headings (CARD; hover SELECTED; padding 4/5)
//   QGroupBox::title     captions of labelled frames (GOLD)
//   QScrollBar           CARD thumb and buttons, INK trough, GOLD arrows, SELECTED when active
//
// Named styles are opted into with the dynamic property "nightStyle" (use `set_style`):
//   set_style(button, NIGHT_PRIMARY_BUTTON)  ->  QPushButton[nightStyle="Night.Primary.TButton"]
// Available: "Night.Title.TLabel" and "Night.Note.TLabel" (QLabel), "Night.Door.TButton",
// "Night.Primary.TButton" and "Night.Menu.TButton" (QPushButton or QToolButton). The selected
// state of a menu bar button (its menu is open) is the button's checked state: make the button
// checkable and check it while its menu is shown.
//
// Named fonts follow the text size when a widget opts in with the dynamic property "nightFont"
// (use `set_font`): "NightTitle", "NightDoor", "NightHero", "NightDetail" or "bold". The five
// standard fonts are the application's fonts and reach every widget by themselves.
#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <string_view>

class QWidget;

namespace ombrelis::ui {

// A palette colour: "#rrggbb", usable wherever a QColor is wanted.
struct PaletteColor {
    const char* hex;

    static constexpr unsigned digit(char c) {
        return c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                                                                              : unsigned(c - 'A' + 10);
    }
    constexpr unsigned channel(int at) const { return digit(hex[at]) * 16 + digit(hex[at + 1]); }
    constexpr unsigned red() const { return channel(1); }
    constexpr unsigned green() const { return channel(3); }
    constexpr unsigned blue() const { return channel(5); }
    QColor color() const { return QColor(int(red()), int(green()), int(blue())); }
    operator QColor() const { return color(); }
    QString name() const { return QString::fromLatin1(hex); }
};

inline constexpr PaletteColor INK{"#071715"};
inline constexpr PaletteColor PANEL{"#0c2220"};
inline constexpr PaletteColor CARD{"#0d2622"};
inline constexpr PaletteColor SELECTED{"#12443c"};
inline constexpr PaletteColor TEXT{"#f5ead5"};
inline constexpr PaletteColor MUTED{"#b8c9bd"};
inline constexpr PaletteColor GOLD{"#d2a35d"};
inline constexpr PaletteColor LINE{"#785b38"};
inline constexpr PaletteColor TEAL{"#58e2cf"};
// Text of a disabled button; used only by the style table.
inline constexpr PaletteColor DISABLED_BUTTON_TEXT{"#889991"};

// Text-size offsets: 0 is the default size.
inline constexpr int TEXT_MIN = -2;
inline constexpr int TEXT_MAX = 3;
int clamp_text_offset(long long offset);

// Tree view row height when no offset has been applied.
inline constexpr int TREE_ROW_HEIGHT = 25;

// Named styles (values of the "nightStyle" property).
inline constexpr const char* NIGHT_TITLE_LABEL = "Night.Title.TLabel";
inline constexpr const char* NIGHT_NOTE_LABEL = "Night.Note.TLabel";
inline constexpr const char* NIGHT_DOOR_BUTTON = "Night.Door.TButton";
inline constexpr const char* NIGHT_PRIMARY_BUTTON = "Night.Primary.TButton";
inline constexpr const char* NIGHT_MENU_BUTTON = "Night.Menu.TButton";

// The folder "art" beside the program.
QString art_folder();

// One window's fonts. The base size of each font is recorded once, at creation, so offsets never
// accumulate. A size follows the usual convention: positive in points, negative in pixels.
// Owned by its window (a child object named "text_fonts").
class TextFonts final : public QObject {
    Q_OBJECT
public:
    // Keys: "DefaultFont", "TextFont", "FixedFont", "MenuFont", "HeadingFont", "NightTitle",
    // "NightDoor", "NightHero", "NightDetail", "bold".
    static constexpr std::array<std::string_view, 10> KEYS = {
        "DefaultFont", "TextFont", "FixedFont", "MenuFont", "HeadingFont",
        "NightTitle",  "NightDoor", "NightHero", "NightDetail", "bold"};

    // Made by use_theme only.
    explicit TextFonts(QWidget* window);

    // The font of a key as currently sized; throws std::out_of_range for an unknown key.
    const QFont& operator[](std::string_view key) const;
    // The recorded base size of a key.
    double base_size(std::string_view key) const;
    // Line spacing in pixels the font would have at TEXT_MAX; the live font is not touched.
    int max_line(std::string_view key) const;
    // Rescales every font for the offset (from the base sizes) and sets the tree view row height.
    void apply(int offset);
    int offset() const { return offset_; }
    // Height reserved under each door picture of the home screen.
    int door_footer_height() const { return door_footer_height_; }

    // Size of a font for an offset: base + offset for points, base - offset for pixels (<= 0).
    static double size_for(double base, int offset);
    // Tree row height for an offset given the default font's line spacing at that size.
    static int row_height(int offset, int line_spacing);
    // Sets the font's size (points when positive, pixels otherwise).
    static void set_size(QFont& font, double size);
    static double size_of(const QFont& font);

Q_SIGNALS:
    // After apply: views that took a font object from the set take it again.
    void applied(int offset);

private:
    struct Slot {
        QFont font;
        double base;
    };
    Slot& slot(std::string_view key);
    const Slot& slot(std::string_view key) const;
    void push_standard_fonts() const;

    std::array<Slot, KEYS.size()> slots_;
    int offset_ = 0;
    int door_footer_height_ = 0;
};

// Installs the theme (style, palette, style table) for the application, sets the window's
// background and returns its font set, made on the first call; later calls return the same set
// untouched and reset the tree view row height to TREE_ROW_HEIGHT until the next apply.
TextFonts& use_theme(QWidget* window);
// The font set of a window (or of its top-level window), or null if use_theme never ran on it.
TextFonts* text_fonts(const QWidget* window);

// Opts a widget into a named style / named font, re-polishing it at once.
void set_style(QWidget* widget, const char* style);
void set_font(QWidget* widget, const char* font_key);

// The row height tree views have now.
int tree_row_height();

}  // namespace ombrelis::ui
