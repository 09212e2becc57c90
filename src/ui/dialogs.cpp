/*
 * Builds the application's own windows on Qt widgets. NightWindow gives each window the ink
 * background, a title that is translated again when the locale changes, centring over its owner,
 * and two ways to hold back input: application modality, or an event filter that stops input to
 * the owner's window only. Dialog builds its heading, the subclass's body and the subclass's
 * buttons in that order inside `run`, then blocks in a nested event loop until `destroy` emits
 * `dismissed`; TextPrompt and Notice supply the body and buttons. `askstring`, `askyesno`,
 * `showerror` and `showinfo` first take a queued answer from a seam object parented to the
 * application, which tests fill. If there is none, they run the dialog, read its `result` and
 * delete it.
 */
#include "ui/dialogs.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <variant>

#include "ui/chrome.hpp"

namespace ombrelis::ui {
namespace {

// Rounds toward negative infinity, where `/` would truncate: 5 gives 2, -5 gives -3, so a window
// wider than its owner is shifted the same way whatever the sign.
int floor_half(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

// The object name by which `dialog_seam` finds the seam among the application's children.
const char* const DIALOG_SEAM_NAME = "ombrelis_dialog_seam";

// Queued answers of the ready-made dialogs, for tests.
class DialogSeam final : public QObject {
public:
    using Answer = std::variant<std::optional<QString>, bool, std::monostate>;
    explicit DialogSeam(QObject* parent) : QObject(parent) { setObjectName(QString::fromLatin1(DIALOG_SEAM_NAME)); }
    // First in, first out. Index 0 answers `askstring`, 1 answers `askyesno`, and 2 acknowledges a
    // notice.
    std::deque<Answer> answers;
    // Each dialog answered from the queue, in order, with its title and text as they would have
    // been shown.
    std::vector<testing::AskedDialog> asked;
};

DialogSeam* dialog_seam(bool create) {
    // Only a direct child of the application counts. The dialog paths pass false, so a normal run
    // never creates a seam.
    auto seam = qApp->findChild<DialogSeam*>(QString::fromLatin1(DIALOG_SEAM_NAME), Qt::FindDirectChildrenOnly);
    if (!seam && create) seam = new DialogSeam(qApp);
    return seam;
}

// The next queued answer, if any, checked against the kind of dialog asking.
std::optional<DialogSeam::Answer> queued(std::size_t expected, const char* kind, QWidget* parent,
                                         const Text& title, const Text& message) {
    DialogSeam* seam = dialog_seam(false);
    if (!seam || seam->answers.empty()) return std::nullopt;
    DialogSeam::Answer answer = seam->answers.front();
    // An answer of the wrong kind throws and stays at the front of the queue: a queued yes/no
    // answer met by `askstring` raises `logic_error`.
    if (answer.index() != expected)
        throw std::logic_error(std::string("queued dialog answer does not fit a ") + kind);
    seam->answers.pop_front();
    // Recorded translated, as the user would have read them.
    seam->asked.push_back({kind, ui::tr(parent, title), ui::tr(parent, message)});
    return answer;
}

void set_field_palette(QWidget* widget) {
    QPalette p = widget->palette();
    // Only the Active and Inactive groups are set; the Disabled group keeps the theme's colours.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Base, FIELD_COLORS.background);
        p.setColor(group, QPalette::Text, FIELD_COLORS.foreground);
        p.setColor(group, QPalette::Highlight, FIELD_COLORS.select_background);
        p.setColor(group, QPalette::HighlightedText, FIELD_COLORS.select_foreground);
    }
    widget->setPalette(p);
}

QVBoxLayout* column(QWidget* frame) {
    // No margins and no spacing, so callers add the gaps they want explicitly.
    auto layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

QHBoxLayout* row(QWidget* frame) {
    auto layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// A label wrapped at word boundaries in which a word wider than the line (a path offers no
// break) is broken where it must be, instead of running past the edge and being cut off.
class WrappedLabel : public QLabel {
public:
    explicit WrappedLabel(QWidget* parent) : QLabel(parent) {
        setWordWrap(true);
        // Drawn by hand below, so the text cannot show a selection.
        setTextInteractionFlags(Qt::NoTextInteraction);
    }

    // Tells layouts that the height depends on the width, so a narrowed label is given the taller
    // height its wrapped text needs.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        QTextLayout layout;
        QMargins m = contentsMargins();
        // Laid out at the content width (the width less the side margins), then rounded up and
        // given back its top and bottom margins.
        return int(std::ceil(lay_out(layout, width - m.left() - m.right()).height())) + m.top() + m.bottom();
    }
    QSize sizeHint() const override {
        QMargins m = contentsMargins();
        // The text is laid out at the widest width allowed, and the hint is the widest line it
        // produced. A 200-pixel prompt under a 450-pixel limit asks for 200 pixels plus margins.
        int widest = maximumWidth() - m.left() - m.right();
        QTextLayout layout;
        int width = int(std::ceil(lay_out(layout, widest).width())) + m.left() + m.right();
        width = std::clamp(width, minimumWidth(), maximumWidth());
        return {width, heightForWidth(width)};
    }
    // Same as the size hint, so a layout never squeezes the label below its text.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QRect area = contentsRect();
        QTextLayout layout;
        lay_out(layout, area.width());
        // Uses the Disabled colour group while the label is disabled.
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
        layout.draw(&painter, area.topLeft());
    }

private:
    // Lays the text out at the width; returns the widest line and the total height.
    QSizeF lay_out(QTextLayout& layout, int width) const {
        QString shown = text();
        // QTextLayout breaks lines only at U+2028, not at '\n', so newlines are converted.
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        layout.setText(shown);
        layout.setFont(font());
        QTextOption option(Qt::AlignLeft);
        // Wraps at word boundaries and falls back to any character for a word wider than the line.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        qreal y = 0, widest = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Leading is included, so the height summed here matches the lines that `paintEvent`
            // draws.
            line.setLeadingIncluded(true);
            // Never below 1 pixel, even when margins exceed the width.
            line.setLineWidth(std::max(1, width));
            line.setPosition(QPointF(0, y));
            y += line.height();
            widest = std::max(widest, line.naturalTextWidth());
        }
        layout.endLayout();
        return {widest, y};
    }
};

// A label wrapping at `wrap` pixels, as wide as its longest line up to that.
void wrap_at(QLabel* label, int wrap) {
    label->setWordWrap(true);
    // The 2^20-pixel height never limits the text, so the width returned is that of the widest
    // wrapped line.
    QRect lines = label->fontMetrics().boundingRect(QRect(0, 0, wrap, 1 << 20), Qt::TextWordWrap, label->text());
    QMargins m = label->contentsMargins();
    // At least the longest line plus 1 pixel, at most `wrap`. A 300-pixel line with a wrap of 450
    // gives a minimum of 301 and a maximum of 450, both plus margins.
    label->setMinimumWidth(std::min(wrap, lines.width() + 1) + m.left() + m.right());
    label->setMaximumWidth(wrap + m.left() + m.right());
}

}  // namespace

void use_field_colors(QWidget* widget) {
    set_field_palette(widget);
    // The border (LINE, TEAL while focused) comes from the theme's rule for these classes.
    widget->setProperty("nightField", true);
}

namespace {

class RoomyLines final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Every row is 6 pixels taller than the style would make it.
        return QStyledItemDelegate::sizeHint(option, index) + QSize(0, 6);
    }
};

}  // namespace

// The delegate is parented to the view, so it goes with the view; it replaces the view's current
// delegate.
void use_roomy_lines(QAbstractItemView* view) { view->setItemDelegate(new RoomyLines(view)); }

// Either argument may be null; `click` emits `clicked` as a real press would.
void invoke(QPushButton* button, QKeyEvent* event) {
    if (event) event->accept();
    if (button) button->click();
}

// Centres the size over the owner, then clamps it into the screen, left and top last, so a window
// larger than the screen lines up with its top-left corner. An owner at (100,100) sized 800×600,
// with a 400×300 window, gives (300,250).
QPoint center_position(const QRect& owner, const QSize& size, const QRect& screen) {
    int x = owner.x() + floor_half(owner.width() - size.width());
    int y = owner.y() + floor_half(owner.height() - size.height());
    x = std::max(screen.x(), std::min(x, screen.x() + screen.width() - size.width()));
    y = std::max(screen.y(), std::min(y, screen.y() + screen.height() - size.height()));
    return {x, y};
}

// --- NightWindow ---

// Holds back the user's input to the owner window while a window stands over it.
class NightWindow::OwnerHold final : public QObject {
public:
    OwnerHold(NightWindow* window, QWidget* owner) : QObject(window), window_(window), owner_(owner) {
        // Installed on the application, so it sees the events of every object; being parented to
        // the window, it is deleted with it and removes itself.
        qApp->installEventFilter(this);
    }
    ~OwnerHold() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // `owner_` is a QPointer, so once the owner is deleted every event passes.
        if (!owner_ || !is_input(event->type())) return false;
        // Shortcuts and actions are objects inside a widget: the widget decides.
        QObject* holder = watched;
        while (holder && !holder->isWidgetType()) holder = holder->parent();
        auto* widget = static_cast<QWidget*>(holder);
        // Only widgets in the owner's window are held; this window and any other window still get
        // input.
        if (!widget || widget->window() != owner_) return false;
        if (event->type() == QEvent::ShortcutOverride) {
            // Accepted, the key goes to the widget as a plain key press, which is dropped below.
            event->accept();
            return true;
        }
        // A click on the owner brings the standing window back to the front.
        if (event->type() == QEvent::MouseButtonPress && window_->isVisible()) {
            window_->raise();
            window_->activateWindow();
        }
        // Every other input event for the owner's widgets is swallowed.
        return true;
    }

private:
    static bool is_input(QEvent::Type type) {
        switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }

    NightWindow* window_;
    QPointer<QWidget> owner_;
};

// The focused widget and the active modal widget are captured at construction; `destroy` gives
// them back. With `attach` false the window has no parent and is a plain top-level window.
NightWindow::NightWindow(QWidget* parent, bool attach)
    // A dialog-type window is what the platforms keep above its owner: the transient-for hint
    // on X11, the owner window on Windows; a plain window would fall behind at the first click.
    : QWidget(attach ? parent : nullptr, attach && parent ? Qt::Dialog : Qt::Window),
      owner_(parent ? parent->window() : nullptr),
      previous_focus_(QApplication::focusWidget()),
      previous_grab_(QApplication::activeModalWidget()) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, INK);
    setPalette(p);
    // The title is translated again on each locale change; the destructor releases this watch.
    ui::locale(this).watch(this, [this] { translate(); });
}

NightWindow::~NightWindow() { Locale::release(this); }

void NightWindow::frame(Frame kind) {
    // Only an attached dialog window gets custom frame buttons.
    if (windowType() != Qt::Dialog || !parentWidget()) return;
    // Customised: the window manager (Motif hints on X11, the window style on Windows) shows only
    // the buttons named here.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    if (kind == Frame::resizable) flags |= Qt::WindowMaximizeButtonHint;
    bool shown = isVisible();
    // Setting flags hides a visible window, so one that was shown is shown again.
    setWindowFlags(flags);
    if (shown) show();
}

void NightWindow::title(const Text& text) {
    // Kept so that `translate` can render the title again in a new language.
    caption_ = text;
    setWindowTitle(ui::tr(this, text));
}

void NightWindow::translate() {
    if (caption_) setWindowTitle(ui::tr(this, *caption_));
}

void NightWindow::center() {
    // The layout is run and the size adjusted first, so `size()` reflects the content before the
    // position is worked out.
    if (layout()) layout()->activate();
    adjustSize();
    // Wrapped labels need the height that goes with the width they got.
    if (layout() && layout()->hasHeightForWidth()) {
        int needed = layout()->totalHeightForWidth(width());
        // The window only grows here; it never shrinks below the size that `adjustSize` chose.
        if (needed > height()) resize(width(), needed);
    }
    QWidget* over = owner_ && owner_->isVisible() ? owner_.data() : nullptr;
    // Uses the owner's screen, then the window's own screen, then the primary screen; with none,
    // the window is not moved.
    QScreen* on = over ? over->screen() : screen();
    if (!on) on = QGuiApplication::primaryScreen();
    if (!on) return;
    QRect screen_rect = on->geometry();
    // An owner not shown yet has no place: centre over the screen instead.
    QRect owner_rect = over ? over->geometry() : screen_rect;
    move(center_position(owner_rect, size(), screen_rect));
}

void NightWindow::take_focus(QWidget* widget) {
    modal_ = true;
    // Application modality blocks every other window, not only the owner.
    if (windowModality() != Qt::ApplicationModal) {
        // Qt takes a new modality only on the next show.
        bool shown = isVisible();
        if (shown) hide();
        setWindowModality(Qt::ApplicationModal);
    }
    if (!isVisible()) show();
    raise();
    activateWindow();
    (widget ? widget : static_cast<QWidget*>(this))->setFocus(Qt::OtherFocusReason);
}

void NightWindow::hold_owner(QWidget* widget) {
    modal_ = true;
    // Created only once; unlike `take_focus`, it leaves windows other than the owner's usable.
    if (!owner_hold_ && owner_ && owner_ != this) owner_hold_ = new OwnerHold(this, owner_);
    if (!isVisible()) show();
    raise();
    activateWindow();
    (widget ? widget : static_cast<QWidget*>(this))->setFocus(Qt::OtherFocusReason);
}

void NightWindow::destroy() {
    // May be called more than once (closing, OK, cancel); only the first call acts.
    if (destroyed_) return;
    destroyed_ = true;
    // Deleting the hold removes the application filter before focus is handed back, so the owner
    // takes input again; deleting a null pointer does nothing.
    delete owner_hold_.data();
    hide();
    // Focus is handed back only by windows that took modality or held their owner.
    if (modal_) {
        if (previous_grab_ && previous_grab_->isVisible()) {
            previous_grab_->raise();
            previous_grab_->activateWindow();
        }
        if (previous_focus_ && previous_focus_->isVisible()) {
            previous_focus_->activateWindow();
            previous_focus_->setFocus(Qt::OtherFocusReason);
        }
    }
    // Emitted before `deleteLater`, so listeners such as Dialog's loop still see a live object.
    Q_EMIT dismissed();
    if (delete_on_destroy_) deleteLater();
}

bool NightWindow::event(QEvent* event) {
    // The layout has been activated by now (Qt runs it before the widget's own handler), and it
    // set a minimum size that ignores how wrapped text grows as the window narrows.
    bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest && layout() && layout()->hasHeightForWidth() && !isMaximized()) {
        // At the narrowest width the wrapped text is tallest, so that height becomes the minimum
        // height, unless it would exceed the maximum.
        int narrowest = layout()->totalHeightForWidth(minimumWidth());
        if (narrowest > minimumHeight() && narrowest <= maximumHeight()) setMinimumHeight(narrowest);
        int needed = layout()->totalHeightForWidth(width());
        if (needed > height() && needed <= maximumHeight()) resize(width(), needed);
    }
    return handled;
}

void NightWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    tint_title(this);
}

void NightWindow::closeEvent(QCloseEvent* event) {
    // Accepted; `destroy` hides the window, and may delete it.
    event->accept();
    destroy();
}

// --- ReadingWindow ---

ReadingWindow::ReadingWindow(QWidget* parent, const Message& title, const Text& text, int width_chars,
                             int height_lines)
    : NightWindow(parent) {
    frame(Frame::resizable);
    this->title(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* area = area_ = new ReadOnlyText(this, text, width_chars, height_lines);
    area->setWordWrapMode(QTextOption::WordWrap);
    area->setLineWrapMode(QTextEdit::WidgetWidth);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    set_accessible_name(area, title);
    layout->addWidget(area);
    // The readable minimum is set before centring, so the centred size already respects it.
    keep_readable();
    center();
    show();
    activateWindow();
    area->setFocus();
}

void ReadingWindow::keep_readable() {
    QFontMetrics metrics(area_->font());
    // The frame counts twice, once per side; the width also leaves room for the always-on scroll
    // bar.
    int frame = 2 * area_->frameWidth();
    area_->setMinimumSize(metrics.averageCharWidth() * MIN_CHARS + area_->verticalScrollBar()->sizeHint().width() + frame,
                          metrics.lineSpacing() * MIN_LINES + frame);
}

void ReadingWindow::changeEvent(QEvent* event) {
    NightWindow::changeEvent(event);
    // The text size can change while the window is open.
    if (event->type() == QEvent::FontChange && area_) keep_readable();
}

void ReadingWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        // `close` goes through `closeEvent`, and so through `destroy`.
        close();
        return;
    }
    NightWindow::keyPressEvent(event);
}

// --- Dialog ---

Dialog::Dialog(QWidget* parent, const Text& title)
    : NightWindow(parent, parent && parent->window()->isVisible()) {
    // Not deleted on destroy: `run_dialog` still has to read `result` and then deletes the dialog
    // itself.
    delete_on_destroy_ = false;
    setWindowFlags(Qt::Dialog);
    frame(Frame::resizable);
    // Stays hidden until `take_focus` in `run` shows it.
    hide();
    this->title(title);
    // Dismissing marks the dialog closed and ends `run`'s nested loop.
    connect(this, &NightWindow::dismissed, this, [this] {
        closed_ = true;
        if (loop_) loop_->quit();
    });
    caption_source_ = title;
}

Dialog::~Dialog() {
    // A dialog deleted while `run` waits ends the loop; `run` then sees through its QPointer that
    // it is gone.
    if (loop_) loop_->quit();
}

void Dialog::run() {
    // An existing layout means `run` has already built the dialog.
    if (layout()) return;  // runs once
    auto outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 14, 14, 14);
    outer->setSpacing(0);
    // The window cannot be made smaller than the layout's minimum size.
    outer->setSizeConstraint(QLayout::SetMinimumSize);
    auto heading = new Label(this, caption_source_);
    set_style(heading, NIGHT_TITLE_LABEL);
    outer->addWidget(heading, 0, Qt::AlignLeft);
    outer->addSpacing(10);
    auto content = new QWidget(this);
    outer->addWidget(content, 1);
    // `body` returns the widget to focus, or null to focus the default button.
    QWidget* first = body(content);
    outer->addSpacing(12);
    auto buttons = new QWidget(this);
    outer->addWidget(buttons);
    default_button_ = buttonbox(buttons);

    center();
    take_focus(first ? first : default_button_.data());
    // If the dialog was dismissed while being shown, no loop is entered.
    if (closed_) return;
    QPointer<Dialog> alive(this);
    QEventLoop loop;
    loop_ = &loop;
    loop.exec(QEventLoop::DialogExec);
    // The dialog may have been deleted during the loop, so `loop_` is touched only if it still
    // exists.
    if (alive) loop_ = nullptr;
}

QPushButton* Dialog::buttonbox(QWidget* frame) {
    auto layout = row(frame);
    // The default buttons are Cancel then OK, pushed to the right; OK is returned as the default
    // for Return.
    layout->addStretch(1);
    auto cancel_button = new Button(frame, msg("annuler"));
    auto ok_button = new Button(frame, msg("valider"));
    set_style(ok_button, NIGHT_PRIMARY_BUTTON);
    layout->addWidget(cancel_button);
    layout->addSpacing(6);
    layout->addWidget(ok_button);
    connect(cancel_button, &QPushButton::clicked, this, [this] { cancel(); });
    connect(ok_button, &QPushButton::clicked, this, [this] { ok(); });
    return ok_button;
}

void Dialog::ok(QEvent*) {
    // When `validate` fails, the dialog stays open.
    if (validate()) destroy();
}

void Dialog::cancel(QEvent*) {
    // An invalid QVariant marks the dialog as cancelled; `askstring` turns it into no value.
    result = QVariant();
    destroy();
}

void Dialog::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return and Enter that no focused widget took click the default button.
        invoke(default_button_, event);
        return;
    case Qt::Key_Escape:
        event->accept();
        cancel(event);
        return;
    default:
        NightWindow::keyPressEvent(event);
    }
}

void Dialog::closeEvent(QCloseEvent* event) {
    // Ignored so that Qt does not close the window itself; `cancel` hides it through `destroy`.
    event->ignore();
    cancel(event);
}

// --- TextPrompt ---

TextPrompt::TextPrompt(QWidget* parent, const Text& title, const Text& prompt, const QString& initial)
    : Dialog(parent, title), prompt_(prompt), initial_(initial) {}

QWidget* TextPrompt::body(QWidget* frame) {
    auto layout = column(frame);
    auto label = new TextOptions<WrappedLabel>(frame, prompt_);
    // The prompt wraps at 450 pixels.
    wrap_at(label, 450);
    layout->addWidget(label, 0, Qt::AlignLeft);
    layout->addSpacing(5);
    entry_ = new QLineEdit(initial_, frame);
    // Wide enough for about 42 average characters.
    entry_->setMinimumWidth(entry_->fontMetrics().averageCharWidth() * 42 + 12);
    // Selected, so typing replaces the initial text.
    entry_->selectAll();
    layout->addWidget(entry_);
    return entry_;
}

bool TextPrompt::validate() {
    // Always accepted; even an empty string is a valid QVariant, so it stays distinct from
    // cancelling.
    result = entry_ ? entry_->text() : QString();
    return true;
}

// --- Notice ---

bool Notice::needs_text_area(const Text& message) {
    // Measured on the reference text, counting line breaks and code points; `toUcs4` counts a
    // surrogate pair once.
    std::string reference = message.reference();
    auto breaks = std::count(reference.begin(), reference.end(), '\n');
    auto chars = QString::fromStdString(reference).toUcs4().size();
    return breaks > MAX_LABEL_BREAKS || chars > MAX_LABEL_CHARS;
}

Notice::Notice(QWidget* parent, const Text& title, const Text& message, Kind kind, Answer default_answer)
    : Dialog(parent, title), message_(message), kind_(kind), default_(default_answer) {}

QWidget* Notice::body(QWidget* frame) {
    auto layout = column(frame);
    const char* kind_key = kind_ == Kind::error ? "erreur" : kind_ == Kind::info ? "information" : "confirmation";
    auto kind_label = new Label(frame, msg(kind_key));
    set_style(kind_label, NIGHT_NOTE_LABEL);
    layout->addWidget(kind_label, 0, Qt::AlignLeft);
    layout->addSpacing(5);
    // A message over either limit goes into a scrolling read-only area 64 characters wide and 12
    // lines high.
    if (needs_text_area(message_)) {
        auto area = new ReadOnlyText(frame, message_, 64, 12);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        use_field_colors(area);
        layout->addWidget(area);
        message_widget_ = area;
    } else {
        auto label = new TextOptions<WrappedLabel>(frame, message_);
        wrap_at(label, 490);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        layout->addWidget(label, 0, Qt::AlignLeft);
        message_widget_ = label;
    }
    // Null, so `run` puts the focus on the default button.
    return nullptr;
}

QPushButton* Notice::buttonbox(QWidget* frame) {
    auto layout = row(frame);
    layout->addStretch(1);
    // Errors and information get a single OK; only questions get Yes and No.
    if (kind_ != Kind::question) {
        auto ok_button = new Button(frame, "OK");
        set_style(ok_button, NIGHT_PRIMARY_BUTTON);
        layout->addWidget(ok_button);
        connect(ok_button, &QPushButton::clicked, this, [this] { accept(); });
        return ok_button;
    }
    auto yes = new Button(frame, msg("oui"));
    auto no = new Button(frame, msg("non"));
    // Return answers with whichever of the two has the focus.
    yes->setAutoDefault(true);
    no->setAutoDefault(true);
    layout->addWidget(yes);
    layout->addSpacing(6);
    layout->addWidget(no);
    connect(yes, &QPushButton::clicked, this, [this] { accept(); });
    connect(no, &QPushButton::clicked, this, [this] { cancel(); });
    // `default_` picks which answer Return gives at first, through `invoke`, and which button is
    // focused.
    return default_ == Answer::no ? no : yes;
}

void Notice::accept(QEvent*) {
    // True means Yes or OK; cancelling leaves the result invalid.
    result = true;
    destroy();
}

// --- ready-made dialogs ---

namespace {

template <typename D, typename... Args>
QVariant run_dialog(Args&&... args) {
    // Held in a QPointer because the dialog may be deleted while `run`'s loop waits; the result is
    // then an invalid QVariant.
    QPointer<D> dialog = new D(std::forward<Args>(args)...);
    dialog->run();
    if (!dialog) return {};
    QVariant result = dialog->result;
    delete dialog.data();
    return result;
}

std::string show_notice(QWidget* parent, const Text& title, const Text& message, Notice::Kind kind,
                        const char* name) {
    // Index 2 is an acknowledgement. The answer is "ok" whether it came from the queue or from the
    // shown notice.
    if (!queued(2, name, parent, title, message))
        run_dialog<Notice>(parent, title, message, kind, Notice::Answer::ok);
    return "ok";
}

}  // namespace

std::optional<QString> askstring(QWidget* parent, const Text& title, const Text& prompt, const QString& initial) {
    // A queued empty optional plays a cancelled prompt.
    if (auto answer = queued(0, "askstring", parent, title, prompt)) return std::get<0>(*answer);
    QVariant result = run_dialog<TextPrompt>(parent, title, prompt, initial);
    if (!result.isValid()) return std::nullopt;
    return result.toString();
}

bool askyesno(QWidget* parent, const Text& title, const Text& message, Notice::Answer default_answer) {
    if (auto answer = queued(1, "askyesno", parent, title, message)) return std::get<1>(*answer);
    QVariant result = run_dialog<Notice>(parent, title, message, Notice::Kind::question, default_answer);
    // Closing or cancelling counts as No.
    return result.isValid() && result.toBool();
}

std::string showerror(QWidget* parent, const Text& title, const Text& message) {
    return show_notice(parent, title, message, Notice::Kind::error, "showerror");
}

std::string showinfo(QWidget* parent, const Text& title, const Text& message) {
    return show_notice(parent, title, message, Notice::Kind::info, "showinfo");
}

namespace testing {
// Each of these creates the seam on first use, so tests need no setup.
void queue_string_answer(std::optional<QString> answer) { dialog_seam(true)->answers.emplace_back(std::move(answer)); }
void queue_yes_no_answer(bool answer) { dialog_seam(true)->answers.emplace_back(answer); }
void queue_acknowledgement() { dialog_seam(true)->answers.emplace_back(std::monostate()); }
const std::vector<AskedDialog>& asked_dialogs() { return dialog_seam(true)->asked; }
void clear_dialogs() {
    DialogSeam* seam = dialog_seam(true);
    seam->answers.clear();
    seam->asked.clear();
}
}  // namespace testing

}  // namespace ombrelis::ui
