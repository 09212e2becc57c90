/*
 * Installs the program's dark theme: a Fusion-based proxy style that paints focus frames, check
 * boxes, radio buttons and scroll bars flat in the palette's colors, an application palette, and a
 * style sheet whose uppercase color placeholders are replaced with the palette's color names.
 * TextFonts holds one font per key with its starting size, and shifts them all by a common offset.
 * use_theme installs the style once per application, sets the palettes, creates or reuses the
 * window's TextFonts child and installs the sheet at the default row height; TextFonts::apply
 * later resizes the fonts, pushes the per-class fonts and reinstalls the sheet with its font
 * rules. The tree row height is stored as an application property that tree_row_height reads back,
 * and set_style and set_font tag widgets with dynamic properties that the sheet's selectors match.
 */
#include "ui/night.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ombrelis::ui {
namespace {

// Latin-1 is enough here: every string passed in is an ASCII family name, key or property value.
QString qs(const char* latin1) { return QString::fromLatin1(latin1); }

#ifdef _WIN32
const char* const SERIF_FAMILY = "Georgia";
const char* const SANS_FAMILY = "Segoe UI";
#else
// The families of the program where Georgia and Segoe UI are not installed.
const char* const SERIF_FAMILY = "DejaVu Serif";
const char* const SANS_FAMILY = "DejaVu Sans";
#endif

// Fusion, drawn flat where its gradients and bevels would stray from the palette.
class NightStyle final : public QProxyStyle {
public:
    // QProxyStyle takes ownership of the Fusion style created here, so it is never deleted
    // separately.
    NightStyle() : QProxyStyle(QStyleFactory::create(qs("Fusion"))) {}

    // Three primitives are drawn here; every other element falls through to Fusion unchanged.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        switch (element) {
        case PE_FrameFocusRect:
            painter->save();
            // Two pixels of teal: plainly visible on every surface of the palette.
            painter->setPen(QPen(TEAL.color(), 2));
            painter->setBrush(Qt::NoBrush);
            // The 2-pixel pen is centered on the path, so insetting by one pixel keeps the whole
            // stroke inside the option's rectangle: for a rectangle starting at x, the stroke
            // covers x to x+2.
            painter->drawRect(QRectF(option->rect).adjusted(1, 1, -1, -1));
            painter->restore();
            return;
        case PE_IndicatorCheckBox:
            draw_check(option, painter);
            return;
        case PE_IndicatorRadioButton:
            draw_radio(option, painter);
            return;
        default:
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        // Only scroll bars that come with slider options are drawn here; any other complex
        // control, or a scroll bar without that option, is left to Fusion.
        if (control == CC_ScrollBar)
            if (auto bar = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
                draw_scroll_bar(bar, painter, widget);
                return;
            }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

private:
    // A square one pixel smaller than the rectangle's short side, centered on it: a 16×13
    // rectangle gives a 12×12 box.
    static QRect indicator_box(const QStyleOption* option) {
        int side = std::min(option->rect.width(), option->rect.height()) - 1;
        QRect box(0, 0, side, side);
        box.moveCenter(option->rect.center());
        return box;
    }

    static void draw_check(const QStyleOption* option, QPainter* painter) {
        QRect box = indicator_box(option);
        // Disabled indicators swap the panel fill for INK and the gold mark for MUTED.
        bool enabled = option->state & State_Enabled;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QPen(LINE.color(), 1));
        painter->setBrush(enabled ? PANEL.color() : INK.color());
        // The half-pixel inset puts the 1-pixel antialiased border on pixel centers, so it draws
        // as one sharp line.
        painter->drawRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
        QColor mark = enabled ? GOLD.color() : MUTED.color();
        QRectF inner = QRectF(box).adjusted(3, 3, -3, -3);
        // The partial state is tested before the checked state, so a tristate box shows a bar
        // rather than a tick; an unchecked box gets no mark.
        if (option->state & State_NoChange) {
            painter->fillRect(QRectF(inner.left(), inner.center().y() - 1, inner.width(), 2.5), mark);
        } else if (option->state & State_On) {
            // The tick runs from the middle of the left edge down to the bottom at 40% of the
            // width, then up to the top right: for a 10×10 inner box at (3,3), from (3,8) to
            // (7,13) to (13,3).
            QPainterPath tick;
            tick.moveTo(inner.left(), inner.center().y());
            tick.lineTo(inner.left() + inner.width() * 0.4, inner.bottom());
            tick.lineTo(inner.right(), inner.top());
            painter->setPen(QPen(mark, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(tick);
        }
        painter->restore();
    }

    static void draw_radio(const QStyleOption* option, QPainter* painter) {
        QRectF box = QRectF(indicator_box(option)).adjusted(0.5, 0.5, -0.5, -0.5);
        bool enabled = option->state & State_Enabled;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QPen(LINE.color(), 1));
        painter->setBrush(enabled ? PANEL.color() : INK.color());
        painter->drawEllipse(box);
        if (option->state & State_On) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(enabled ? GOLD.color() : MUTED.color());
            // The dot is inset by 28% of the box on each side, so its diameter is 44% of the
            // ring's: about 5.3 pixels in a 12-pixel ring.
            painter->drawEllipse(box.adjusted(box.width() * 0.28, box.height() * 0.28, -box.width() * 0.28,
                                              -box.height() * 0.28));
        }
        painter->restore();
    }

    // Each part's rectangle comes from the proxy's subControlRect, so Fusion's geometry and hit
    // areas are kept and only the painting changes; parts absent from subControls or with empty
    // rectangles are skipped.
    void draw_scroll_bar(const QStyleOptionSlider* bar, QPainter* painter, const QWidget* widget) const {
        painter->save();
        painter->fillRect(bar->rect, INK.color());
        bool horizontal = bar->orientation == Qt::Horizontal;
        const SubControl parts[] = {SC_ScrollBarSubLine, SC_ScrollBarAddLine, SC_ScrollBarSlider};
        for (SubControl part : parts) {
            if (!(bar->subControls & part)) continue;
            QRect r = proxy()->subControlRect(CC_ScrollBar, bar, part, widget);
            if (r.isEmpty()) continue;
            // A part is lit only when it is the active one and the bar is also hovered or pressed,
            // so a merely active part stays CARD.
            bool active = (bar->activeSubControls & part) && (bar->state & (State_MouseOver | State_Sunken));
            if (part == SC_ScrollBarSlider)
                r = horizontal ? r.adjusted(0, 2, 0, -2) : r.adjusted(2, 0, -2, 0);
            painter->fillRect(r, active ? SELECTED.color() : CARD.color());
            if (part == SC_ScrollBarSlider) continue;
            // Arrow pointing away from the slider's track.
            bool forward = part == SC_ScrollBarAddLine;
            QPointF c = QRectF(r).center();
            // The triangle's half-depth is a fifth of the button's short side but at least 2.5
            // pixels: on a 15-pixel button s is 3, so the arrow is 6 pixels deep and 9.6 wide.
            qreal s = std::max<qreal>(2.5, std::min(r.width(), r.height()) / 5.0);
            QPolygonF tri;
            if (horizontal) {
                // d is signed so the tip lies at c+d, toward the add-line end for the forward
                // button, and the base at c-d.
                qreal d = forward ? s : -s;
                tri << QPointF(c.x() + d, c.y()) << QPointF(c.x() - d, c.y() - 1.6 * s)
                    << QPointF(c.x() - d, c.y() + 1.6 * s);
            } else {
                qreal d = forward ? s : -s;
                tri << QPointF(c.x(), c.y() + d) << QPointF(c.x() - 1.6 * s, c.y() - d)
                    << QPointF(c.x() + 1.6 * s, c.y() - d);
            }
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(Qt::NoPen);
            painter->setBrush((bar->state & State_Enabled) ? GOLD.color() : MUTED.color());
            painter->drawPolygon(tri);
            // Antialiasing is turned back off so the next part's rectangle fill stays pixel-sharp.
            painter->setRenderHint(QPainter::Antialiasing, false);
        }
        painter->restore();
    }
};

// Each role gets the same color in the active, inactive and disabled groups, so unfocused windows
// look like focused ones; only the four disabled overrides at the end differ.
QPalette night_palette() {
    QPalette p;
    auto both = [&p](QPalette::ColorRole role, const QColor& color) {
        p.setColor(QPalette::Active, role, color);
        p.setColor(QPalette::Inactive, role, color);
        p.setColor(QPalette::Disabled, role, color);
    };
    both(QPalette::Window, INK);
    both(QPalette::WindowText, TEXT);
    both(QPalette::Base, PANEL);
    both(QPalette::AlternateBase, CARD);
    both(QPalette::ToolTipBase, CARD);
    both(QPalette::ToolTipText, TEXT);
    both(QPalette::PlaceholderText, MUTED);
    both(QPalette::Text, TEXT);
    both(QPalette::Button, PANEL);
    both(QPalette::ButtonText, TEXT);
    both(QPalette::BrightText, TEAL);
    both(QPalette::Light, LINE);
    both(QPalette::Midlight, LINE);
    both(QPalette::Mid, CARD);
    both(QPalette::Dark, INK);
    both(QPalette::Shadow, INK);
    both(QPalette::Highlight, SELECTED);
    both(QPalette::HighlightedText, TEXT);
    both(QPalette::Link, TEAL);
    both(QPalette::LinkVisited, GOLD);
    p.setColor(QPalette::Disabled, QPalette::WindowText, MUTED);
    p.setColor(QPalette::Disabled, QPalette::Text, MUTED);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, DISABLED_BUTTON_TEXT);
    p.setColor(QPalette::Disabled, QPalette::Base, INK);
    return p;
}

// size_of gives a positive point size or a negated pixel size, so a font set to 14 pixels yields
// -14 and the rule "font-size: 14px".
QString css_font(const QFont& font) {
    double size = TextFonts::size_of(font);
    QString out = QStringLiteral("font-family: \"%1\"; ").arg(font.family());
    if (size > 0)
        out += QStringLiteral("font-size: %1pt; ").arg(size);
    else
        out += QStringLiteral("font-size: %1px; ").arg(-size);
    out += font.bold() ? QStringLiteral("font-weight: bold; ") : QStringLiteral("font-weight: normal; ");
    return out;
}

// The application style sheet: the states and named styles a palette cannot express. Rules of
// equal weight are listed so that the later one wins where states overlap (pressed over hover,
// focus over hover for menu buttons).
QString style_sheet(int row_height, const TextFonts* fonts) {
    // Uppercase words are placeholders: the ten color names are replaced with the palette's colors
    // and ROW with the tree row height.
    QString css = QStringLiteral(R"(
QToolTip { background-color: CARD; color: TEXT; border: 1px solid LINE; }
QLineEdit { background-color: PANEL; color: TEXT; border: 1px solid LINE; padding: 5px;
  selection-background-color: SELECTED; selection-color: TEXT; }
QLineEdit:focus { border: 2px solid TEAL; padding: 4px; }
QLineEdit:read-only { background-color: PANEL; }
QLineEdit:disabled { background-color: INK; color: MUTED; }
QTextEdit, QPlainTextEdit, QAbstractItemView { background-color: PANEL; color: TEXT;
  border: 1px solid LINE; selection-background-color: SELECTED; selection-color: TEXT; }
QTextEdit:focus, QPlainTextEdit:focus, QAbstractItemView:focus { border: 2px solid TEAL; }
QTreeView::item { height: ROWpx; }
QAbstractItemView::item:hover { background-color: CARD; border-top: 1px solid GOLD; border-bottom: 1px solid GOLD; }
QAbstractItemView::item:selected { background-color: SELECTED; color: TEXT;
  border-top: 1px solid TEAL; border-bottom: 1px solid TEAL; }
QTreeView::branch:selected { background-color: SELECTED; border-top: 1px solid TEAL; border-bottom: 1px solid TEAL; }
QHeaderView::section { background-color: CARD; color: TEXT; padding: 4px 5px; border: none;
  border-right: 1px solid LINE; border-bottom: 1px solid LINE; }
QHeaderView::section:hover { background-color: SELECTED; border-bottom: 2px solid GOLD; }
QGroupBox { border: 1px solid LINE; margin-top: 0.7em; padding-top: 0.6em; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 8px;
  padding: 0 4px; color: GOLD; background-color: INK; }
QLabel[nightStyle="Night.Title.TLabel"] { color: TEXT; }
QLabel[nightStyle="Night.Note.TLabel"] { color: GOLD; }
QPushButton { background-color: PANEL; color: TEXT; border: 1px solid LINE; padding: 5px 10px; outline: none; }
QPushButton[nightStyle="Night.Primary.TButton"] { background-color: SELECTED; }
QPushButton[nightStyle="Night.Door.TButton"] { text-align: left; padding: 8px 13px; }
QPushButton:hover { background-color: SELECTED; border-color: GOLD; }
QPushButton:pressed { background-color: CARD; }
QPushButton:focus { border: 2px solid TEAL; padding: 4px 9px; }
QPushButton[nightStyle="Night.Door.TButton"]:focus { padding: 7px 12px; }
QPushButton:disabled { color: DISABLED; }
QPushButton[nightStyle="Night.Menu.TButton"], QToolButton[nightStyle="Night.Menu.TButton"] {
  background-color: INK; color: TEXT; border: 1px solid INK; padding: 4px 11px; }
QPushButton[nightStyle="Night.Menu.TButton"]:hover, QToolButton[nightStyle="Night.Menu.TButton"]:hover {
  background-color: CARD; border-color: GOLD; }
QPushButton[nightStyle="Night.Menu.TButton"]:pressed, QToolButton[nightStyle="Night.Menu.TButton"]:pressed {
  background-color: SELECTED; }
QPushButton[nightStyle="Night.Menu.TButton"]:checked, QToolButton[nightStyle="Night.Menu.TButton"]:checked {
  background-color: SELECTED; border-color: TEAL; }
QPushButton[nightStyle="Night.Menu.TButton"]:focus, QToolButton[nightStyle="Night.Menu.TButton"]:focus {
  border: 2px solid TEAL; padding: 3px 10px; }
QPushButton[nightStyle="Night.Menu.TButton"]:disabled, QToolButton[nightStyle="Night.Menu.TButton"]:disabled {
  color: DISABLED; }
)");
    // Replacement is case-sensitive substring replacement, so only these uppercase words match,
    // and lowercase pseudo-states such as :disabled are left alone.
    const std::pair<const char*, PaletteColor> colors[] = {
        {"DISABLED", DISABLED_BUTTON_TEXT}, {"SELECTED", SELECTED}, {"PANEL", PANEL}, {"MUTED", MUTED},
        {"CARD", CARD}, {"TEXT", TEXT}, {"GOLD", GOLD}, {"LINE", LINE}, {"TEAL", TEAL}, {"INK", INK}};
    for (const auto& [name, color] : colors) css.replace(qs(name), color.name());
    // "ROWpx" becomes, for example, "24px" for a row height of 24.
    css.replace(QStringLiteral("ROW"), QString::number(row_height));
    // Font rules are appended after the base rules and only when fonts are given; the title label
    // and door button get fonts through their named styles, and any widget tagged with nightFont
    // gets the font of that key.
    if (fonts) {
        const auto& f = *fonts;
        css += QStringLiteral("QLabel[nightStyle=\"Night.Title.TLabel\"] { %1}\n").arg(css_font(f["NightTitle"]));
        css += QStringLiteral("QPushButton[nightStyle=\"Night.Door.TButton\"] { %1}\n").arg(css_font(f["NightDoor"]));
        for (const char* key : {"NightTitle", "NightDoor", "NightHero", "NightDetail", "bold"})
            css += QStringLiteral("*[nightFont=\"%1\"] { %2}\n").arg(qs(key), css_font(f[key]));
    }
    return css;
}

const char* const ROW_PROPERTY = "nightTreeRowHeight";
const char* const FONTS_NAME = "text_fonts";

void install_style_sheet(int row_height, const TextFonts* fonts) {
    // The property is set before the sheet so tree_row_height agrees with the height the sheet
    // applies.
    qApp->setProperty(ROW_PROPERTY, row_height);
    qApp->setStyleSheet(style_sheet(row_height, fonts));
}

// Style sheets do not re-evaluate dynamic property selectors on their own, so the widget is
// unpolished and polished again after its property changes.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

}  // namespace

int clamp_text_offset(long long offset) {
    // Clamping on long long makes out-of-range offsets land on TEXT_MIN or TEXT_MAX instead of
    // wrapping when cast to int.
    return static_cast<int>(std::clamp<long long>(offset, TEXT_MIN, TEXT_MAX));
}

QString art_folder() { return QApplication::applicationDirPath() + QStringLiteral("/art"); }

// --- TextFonts ---

double TextFonts::size_of(const QFont& font) {
    // Sizes are encoded in one double: positive for points, negated for pixels, since a
    // pixel-sized font reports no point size.
    return font.pointSizeF() > 0 ? font.pointSizeF() : -double(font.pixelSize());
}

// The inverse of size_of; a pixel size is rounded and kept at least 1.
void TextFonts::set_size(QFont& font, double size) {
    if (size > 0)
        font.setPointSizeF(size);
    else
        font.setPixelSize(std::max(1, int(std::lround(-size))));
}

// The offset grows the size's magnitude in both encodings: 10 points with offset 2 gives 12
// points, and -14 (14 pixels) gives -16 (16 pixels).
double TextFonts::size_for(double base, int offset) { return base > 0 ? base + offset : base - offset; }

int TextFonts::row_height(int offset, int line_spacing) {
    // Each offset step adds two pixels to the tree row, but a row never gets shorter than the
    // default font's line spacing plus 6.
    return std::max(TREE_ROW_HEIGHT + 2 * offset, line_spacing + 6);
}

// Parented to the window and given a fixed object name so use_theme and text_fonts find it again
// as a direct child.
TextFonts::TextFonts(QWidget* window) : QObject(window) {
    setObjectName(qs(FONTS_NAME));
    auto own = [](const char* family, int points) {
        QFont font{qs(family)};
        font.setPointSize(points);
        font.setBold(true);
        return font;
    };
    QFont bold = QApplication::font();
    bold.setBold(true);
    // The entries pair with KEYS by index, so this order must match KEYS' order; each slot's base
    // keeps the starting size that every later offset is computed from.
    const QFont fonts[KEYS.size()] = {
        QApplication::font(),
        QApplication::font("QTextEdit"),
        QFontDatabase::systemFont(QFontDatabase::FixedFont),
        QApplication::font("QMenu"),
        QApplication::font("QHeaderView"),
        own(SERIF_FAMILY, 15),
        own(SANS_FAMILY, 15),
        own(SERIF_FAMILY, 25),
        own(SANS_FAMILY, 12),
        bold,
    };
    for (std::size_t i = 0; i < KEYS.size(); ++i) slots_[i] = Slot{fonts[i], size_of(fonts[i])};
    // Measured at the largest offset, so the door footer keeps one height whatever offset is
    // applied later.
    door_footer_height_ = max_line("NightDoor") + 22;
}

TextFonts::Slot& TextFonts::slot(std::string_view key) {
    // The non-const lookup reuses the const one, so both share the same search and error.
    return const_cast<Slot&>(static_cast<const TextFonts*>(this)->slot(key));
}

const TextFonts::Slot& TextFonts::slot(std::string_view key) const {
    for (std::size_t i = 0; i < KEYS.size(); ++i)
        if (KEYS[i] == key) return slots_[i];
    // An unknown key throws, and so do operator[], base_size and max_line, which all go through
    // here.
    throw std::out_of_range("unknown font key: " + std::string(key));
}

const QFont& TextFonts::operator[](std::string_view key) const { return slot(key).font; }

double TextFonts::base_size(std::string_view key) const { return slot(key).base; }

int TextFonts::max_line(std::string_view key) const {
    const Slot& s = slot(key);
    // A copy is resized, so the slot's current font is left untouched.
    QFont copy = s.font;
    set_size(copy, size_for(s.base, TEXT_MAX));
    return QFontMetrics(copy).lineSpacing();
}

void TextFonts::push_standard_fonts() const {
    // The default font first: setting it clears the per-class fonts.
    QApplication::setFont(slot("DefaultFont").font);
    for (const char* cls : {"QLineEdit", "QTextEdit", "QPlainTextEdit", "QAbstractSpinBox", "QComboBox"})
        QApplication::setFont(slot("TextFont").font, cls);
    for (const char* cls : {"QMenu", "QMenuBar"}) QApplication::setFont(slot("MenuFont").font, cls);
    QApplication::setFont(slot("HeadingFont").font, "QHeaderView");
}

void TextFonts::apply(int offset) {
    offset_ = offset;
    // Sizes are recomputed from the bases, so applying the same offset twice gives the same fonts
    // rather than compounding.
    for (Slot& s : slots_) set_size(s.font, size_for(s.base, offset));
    push_standard_fonts();
    // The row height follows the newly resized default font, and the sheet is reinstalled with it
    // before applied is emitted.
    int rows = row_height(offset, QFontMetrics(slot("DefaultFont").font).lineSpacing());
    install_style_sheet(rows, this);
    Q_EMIT applied(offset);
}

// --- theme ---

TextFonts& use_theme(QWidget* window) {
    // The application flag keeps later calls, such as those for other windows, from installing a
    // second style.
    if (!qApp->property("nightStyleInstalled").toBool()) {
        QApplication::setStyle(new NightStyle);
        qApp->setProperty("nightStyleInstalled", true);
    }
    QPalette palette = night_palette();
    QApplication::setPalette(palette);
    // Check boxes and radio buttons get a palette whose Text role is gold.
    QPalette marks = palette;
    marks.setColor(QPalette::Text, GOLD);
    QApplication::setPalette(marks, "QCheckBox");
    QApplication::setPalette(marks, "QRadioButton");

    window->setAutoFillBackground(true);
    QPalette own = window->palette();
    own.setColor(QPalette::Window, INK);
    window->setPalette(own);

    // An existing TextFonts child is reused, so repeated calls keep one set of fonts; the sheet is
    // installed at the default row height with the fonts at their current sizes.
    TextFonts* fonts = window->findChild<TextFonts*>(qs(FONTS_NAME), Qt::FindDirectChildrenOnly);
    if (!fonts) fonts = new TextFonts(window);
    install_style_sheet(TREE_ROW_HEIGHT, fonts);
    return *fonts;
}

TextFonts* text_fonts(const QWidget* window) {
    // Looks first on the widget itself, then on its top-level window; returns null when neither
    // holds a TextFonts.
    if (!window) return nullptr;
    if (auto f = window->findChild<TextFonts*>(qs(FONTS_NAME), Qt::FindDirectChildrenOnly)) return f;
    const QWidget* top = window->window();
    return top == window ? nullptr : top->findChild<TextFonts*>(qs(FONTS_NAME), Qt::FindDirectChildrenOnly);
}

void set_style(QWidget* widget, const char* style) {
    widget->setProperty("nightStyle", qs(style));
    repolish(widget);
}

void set_font(QWidget* widget, const char* font_key) {
    widget->setProperty("nightFont", qs(font_key));
    repolish(widget);
}

int tree_row_height() {
    QVariant v = qApp->property(ROW_PROPERTY);
    // Before any sheet has been installed, the default tree row height is returned.
    return v.isValid() ? v.toInt() : TREE_ROW_HEIGHT;
}

}  // namespace ombrelis::ui
