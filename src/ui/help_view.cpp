/*
 * Builds the help menu's windows on top of Dialog. HelpWindow gives them one right-aligned
 * "fermer" button that cancels. HelpDialog fills a read-only text, sized from its owner, with
 * titles and paragraphs that add_sections renders from message keys; it scrolls by keys rather
 * than by a cursor. AboutDialog shows a reduced logo, a few text lines and a button that opens the
 * brand's address through url_opener, or through the desktop when no opener is set, and shows an
 * error over itself if that fails.
 */
#include "ui/help_view.hpp"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextFrame>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/app/package.hpp"
#include "ui/home.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

namespace {

// A function-local static, empty until a test sets it; open_brand_site falls back to
// QDesktopServices while it is empty.
std::function<bool(const QUrl&)>& url_opener() {
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

// The help text: read-only, scrolled by the keyboard, Tab leaves it.
class HelpText final : public QTextEdit {
public:
    explicit HelpText(QWidget* parent) : QTextEdit(parent) {}

protected:
    // The insertion cursor is hidden and only the mouse can select, so these keys drive the scroll
    // bar directly instead of moving a cursor.
    void keyPressEvent(QKeyEvent* event) override {
        QScrollBar* bar = verticalScrollBar();
        switch (event->key()) {
        case Qt::Key_Up:
            bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
            break;
        case Qt::Key_Down:
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            break;
        case Qt::Key_PageUp:
            bar->triggerAction(QAbstractSlider::SliderPageStepSub);
            break;
        case Qt::Key_PageDown:
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            break;
        case Qt::Key_Home:
            bar->triggerAction(QAbstractSlider::SliderToMinimum);
            break;
        case Qt::Key_End:
            bar->triggerAction(QAbstractSlider::SliderToMaximum);
            break;
        case Qt::Key_Tab:
            focusNextChild();
            break;
        case Qt::Key_Backtab:
            focusPreviousChild();
            break;
        default:
            // Return and Escape reach the dialog.
            event->ignore();
            return;
        }
        // Accepting the handled keys keeps arrows, pages, Home, End and Tab from also reaching the
        // dialog.
        event->accept();
    }
};

// Return on the button activates it, before the dialog's own Return (its "fermer") sees it.
class ReturnActivates final : public QObject {
public:
    // Parented to the button, so the filter is deleted with it.
    explicit ReturnActivates(QPushButton* button) : QObject(button), button_(button) { button->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Consuming Return and keypad Enter here means the dialog's default button, "fermer",
            // never sees them while this button has the focus.
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                invoke(button_, key);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPushButton* button_;
};

}  // namespace

// --- HelpWindow ---

HelpWindow::HelpWindow(QWidget* parent, const Text& title) : Dialog(parent, title) {}

QPushButton* HelpWindow::buttonbox(QWidget* frame) {
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    auto* close = new Button(frame, msg("fermer"));
    row->addWidget(close);
    // Closing goes through cancel, so `result` stays null; this dialog has no answer to give.
    connect(close, &QPushButton::clicked, this, [this] { cancel(); });
    // Returned as the default button, so Return anywhere else in the window closes it.
    return close;
}

// --- HelpDialog ---

HelpDialog::HelpDialog(QWidget* parent, bool documentation)
    : HelpWindow(parent, documentation ? Text(msg("documentation")) : Text(msg(SHORTCUTS_TITLE))),
      documentation_(documentation) {}

QSize HelpDialog::panel_size(const QSize& owner) {
    // The owner less a margin, between the bounds: an owner of 1000×700 gives min(820, 916) ×
    // min(520, 544) = 820×520, and an owner of 400×300 gives the floors 440×220, larger than the
    // owner itself.
    return {std::min(820, std::max(440, owner.width() - 84)), std::min(520, std::max(220, owner.height() - 156))};
}

void add_sections(QTextEdit* text, const HelpSection* sections, std::size_t count) {
    const QWidget* widget = text;
    // Without fonts for the window, the titles fall back to the text's own font, still made bold
    // below.
    TextFonts* fonts = text_fonts(widget->window());
    QTextCursor cursor(text->document());
    cursor.movePosition(QTextCursor::End);

    QTextBlockFormat title_block;
    title_block.setTopMargin(7);
    title_block.setBottomMargin(2);
    QTextCharFormat title_chars;
    title_chars.setFont(fonts ? (*fonts)["bold"] : text->font());
    title_chars.setFontWeight(QFont::Bold);
    title_chars.setForeground(GOLD.color());
    QTextBlockFormat paragraph_block;
    paragraph_block.setBottomMargin(9);
    QTextCharFormat paragraph_chars;
    paragraph_chars.setFont(text->font());
    paragraph_chars.setForeground(TEXT.color());

    // A fresh document already holds one empty block, so the first line reuses it instead of
    // leaving a blank line on top. Later calls find the document non-empty and append.
    bool first = text->document()->isEmpty();
    auto block = [&](const QTextBlockFormat& format, const QTextCharFormat& chars, const QString& line) {
        if (first)
            cursor.setBlockFormat(format);
        else
            cursor.insertBlock(format);
        first = false;
        // The block's character format is also set so that an empty line (from a blank line in the
        // text) keeps the paragraph font's height.
        cursor.setBlockCharFormat(chars);
        cursor.insertText(line, chars);
    };
    for (std::size_t i = 0; i < count; ++i) {
        block(title_block, title_chars, ui::tr(text, msg(sections[i].title)));
        // A null text key gives a title with no paragraphs, as for the shortcuts heading.
        if (!sections[i].text) continue;
        // Each line of the rendered text becomes its own block, with a bottom margin of 9 under
        // each.
        for (const QString& line : ui::tr(text, msg(sections[i].text)).split(QLatin1Char('\n')))
            block(paragraph_block, paragraph_chars, line);
    }
}

QWidget* HelpDialog::body(QWidget* frame) {
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QWidget(frame);
    // Without an owner, the panel is sized from the frame's own window.
    QWidget* main = owner() ? owner() : frame->window();
    // A fixed size keeps long help texts from stretching the dialog; they scroll instead.
    panel->setFixedSize(panel_size(main->size()));
    layout->addWidget(panel);
    auto* inside = new QVBoxLayout(panel);
    inside->setContentsMargins(0, 0, 0, 0);

    text_ = new HelpText(panel);
    text_->setObjectName(QStringLiteral("help_text"));
    text_->setAccessibleName(windowTitle());
    text_->setReadOnly(true);
    // Scrolled by the keys below; no insertion cursor in a text that cannot be edited.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setCursorWidth(0);
    text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text_->verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
    text_->setFocusPolicy(Qt::StrongFocus);
    text_->setTabChangesFocus(true);
    use_field_colors(text_);
    if (TextFonts* fonts = text_fonts(main)) text_->setFont((*fonts)["DefaultFont"]);
    QTextDocument* document = text_->document();
    // The uniform document margin is cleared so that the root frame can carry different horizontal
    // (12) and vertical (10) margins.
    document->setDocumentMargin(0);
    QTextFrameFormat margins = document->rootFrame()->frameFormat();
    margins.setLeftMargin(12);
    margins.setRightMargin(12);
    margins.setTopMargin(10);
    margins.setBottomMargin(10);
    document->rootFrame()->setFrameFormat(margins);
    inside->addWidget(text_);

    if (documentation_) {
        add_sections(text_, DOCUMENTATION, std::size(DOCUMENTATION));
        // The shortcuts title stands as one more section title, without text of its own.
        static constexpr HelpSection heading[] = {{SHORTCUTS_TITLE, nullptr}};
        add_sections(text_, heading, 1);
    }
    add_sections(text_, SHORTCUTS, std::size(SHORTCUTS));
    // The appends leave the cursor at the end; moving it back opens the view at the top.
    text_->moveCursor(QTextCursor::Start);
    return text_;
}

// --- AboutDialog ---

QImage subsample(const QImage& image, int factor) {
    // A null image or a factor of at most 1 comes back as it is.
    if (image.isNull() || factor <= 1) return image;
    // Converted to ARGB32 so that pixel and setPixel keep the alpha channel whatever the file's
    // format.
    QImage source = image.convertToFormat(QImage::Format_ARGB32);
    // Sizes round up so the last partial row and column survive. A width of 100 with factor 3
    // gives (100 + 2) / 3 = 34 columns, sampled at x = 0, 3, …, 99, all inside the source.
    QImage out((source.width() + factor - 1) / factor, (source.height() + factor - 1) / factor,
               QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) out.setPixel(x, y, source.pixel(x * factor, y * factor));
    return out;
}

AboutDialog::AboutDialog(QWidget* parent) : HelpWindow(parent, msg("about", {{"name", APP_NAME}})) {}

QWidget* AboutDialog::body(QWidget* frame) {
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* logo = new QLabel(frame);
    logo->setObjectName(QStringLiteral("brand_logo"));
    QImage picture(Art::folder() + QStringLiteral("/verdanel.png"));
    logo->setPixmap(QPixmap::fromImage(subsample(picture, 3)));
    logo->setAccessibleName(QString::fromLatin1(EDITORIAL_BRAND));
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    layout->addSpacing(10);

    auto line = [&](const Message& message, int below) {
        auto* label = new Label(frame, message);
        label->setAlignment(Qt::AlignLeft);
        layout->addWidget(label, 0, Qt::AlignLeft);
        layout->addSpacing(below);
        return label;
    };
    line(msg("product_version", {{"version", VERSION}}), 4);
    line(msg("editorial_brand", {{"brand", EDITORIAL_BRAND}}), 8);
    line(msg("projet_et_direction_editoriale_brevanne"), 0);
    layout->addSpacing(12);
    site_ = new Button(frame, msg("brand_site", {{"brand", EDITORIAL_BRAND}}));
    site_->setObjectName(QStringLiteral("brand_site"));
    connect(site_, &QPushButton::clicked, this, [this] { open_brand_site(); });
    // Without this filter, Return on the site button would close the dialog instead of opening the
    // site.
    new ReturnActivates(site_);
    layout->addWidget(site_, 0, Qt::AlignLeft);
    layout->addSpacing(4);
    // Shown as plain text so it is never read as rich text, and selectable so it can be copied.
    auto* address = new QLabel(QString::fromLatin1(BRAND_URL), frame);
    address->setTextFormat(Qt::PlainText);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(address, 0, Qt::AlignLeft);
    // The site button takes the focus first, so Return opens the site until the focus moves.
    return site_;
}

void AboutDialog::open_brand_site() {
    QUrl url(QString::fromLatin1(BRAND_URL));
    // A set opener replaces the desktop call entirely, and its answer decides whether the error
    // follows.
    bool opened = url_opener() ? url_opener()(url) : QDesktopServices::openUrl(url);
    // The error is parented to the about box, so it opens modally over it rather than over the
    // main window.
    if (!opened)
        showerror(this, msg("brand_site", {{"brand", EDITORIAL_BRAND}}),
                  msg("brand_site_error", {{"brand", EDITORIAL_BRAND}}));
}

namespace testing {
// Moving in an empty function makes url_opener() test false again, so the desktop opener is used
// once more.
void set_url_opener(std::function<bool(const QUrl&)> opener) { url_opener() = std::move(opener); }
}  // namespace testing

}  // namespace ombrelis::ui
