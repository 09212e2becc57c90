/*
 * Shows the home screen and the Art picture widget it is built from. Art reads a PNG once into
 * source_ when its name changes, and fit() derives photo_ from that source on every resize;
 * paintEvent centres photo_ on INK or, when the read failed, writes a translated missing-art note.
 * Home builds a fixed-height band, with two stretched side strips around the emblem, the program's
 * name and a letter-spaced note, and then one framed door per library, each a picture above a
 * button. A button click calls navigate_ with the library key, and eventFilter turns Return or
 * Enter on a button, or a left press on its picture, into that click. The folder override is one
 * static string shared by every Art.
 */
#include "ui/home.hpp"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "core/messages.hpp"
#include "core/store/catalogue.hpp"
#include "ui/app/package.hpp"
#include "ui/localized.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

namespace {

// One string shared by every Art; while it is empty, Art::folder() falls back to art_folder().
QString& folder_override() {
    static QString folder;
    return folder;
}

// A frame drawn as a one-pixel gold outline around its content.
class DoorFrame final : public QWidget {
public:
    // With styled backgrounds off, no style sheet paints behind the frame, so paintEvent alone
    // draws it.
    explicit DoorFrame(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_StyledBackground, false);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), INK.color());
        p.setPen(GOLD.color());
        // The rectangle is shrunk by one on the right and bottom so that the pen's last column and
        // row fall inside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

}  // namespace

// Example: "A B  C D" splits on the double space into "A B" and "C D", whose spaces are removed,
// giving "AB CD". Leading or trailing runs give empty parts, which are skipped.
QString unspaced(const QString& spaced) {
    // Runs of two or more spaces part the words; single spaces part the letters.
    QStringList words;
    for (const QString& word : spaced.split(QRegularExpression(QStringLiteral("\\s{2,}")), Qt::SkipEmptyParts))
        words << QString(word).remove(QLatin1Char(' '));
    return words.join(QLatin1Char(' '));
}

// --- Art ---

Art::Art(QWidget* parent, const QString& name, int width, int height, bool stretch)
    : QWidget(parent), stretch_(stretch), requested_(std::max(width, 1), std::max(height, 1)) {
    // The requested size is clamped to at least 1 by 1, so sizeHint never reports an empty size.
    setFocusPolicy(Qt::NoFocus);
    // paintEvent fills the whole rectangle, so Qt need not clear the widget before painting it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The note shown for a missing picture follows the language.
    ui::locale(parent).watch(this, [this] { update(); });
    // name_ starts empty, so an empty name would be ignored by show() anyway; a non-empty one is
    // loaded at once.
    if (!name.isEmpty()) show(name);
}

// Only later reads use the new folder; pictures that are already loaded keep their source.
void Art::set_folder(const QString& folder) { folder_override() = folder; }

QString Art::folder() { return folder_override().isEmpty() ? art_folder() : folder_override(); }

QSize Art::sizeHint() const { return requested_; }

void Art::show(const QString& name) {
    // Skipping a repeated name avoids decoding the file again, so loads_ counts real reads only.
    if (name == name_) return;
    name_ = name;
    source_ = QImage();
    error_.clear();
    if (!name.isEmpty()) {
        QImageReader reader(folder() + QStringLiteral("/") + name + QStringLiteral(".png"), "png");
        // Auto-transform applies the file's orientation metadata before the image is used.
        reader.setAutoTransform(true);
        QImage image = reader.read();
        ++loads_;
        if (image.isNull())
            error_ = reader.errorString();
        else
            source_ = image.convertToFormat(QImage::Format_RGB32);
    }
    paint();
}

QImage Art::fit(const QImage& source, int w, int h, bool extend) {
    // A null source, or an area of 1 pixel or less in either direction, gives a null image, and
    // paintEvent then only fills INK.
    if (source.isNull() || std::min(w, h) <= 1) return {};
    const int sw = source.width(), sh = source.height();
    if (extend) {
        // The height fills the area; the picture keeps its proportions.
        int scaled_width = std::max(1, int((qint64(sw) * h + sh / 2) / sh));
        // Example: the same 400x100 source in a 100x50 area scales to 200 wide, so cw =
        // (100*100+25)/50 = 200, and the columns 100..299 are cut and scaled to 100x50.
        if (scaled_width >= w) {
            int cw = std::max(1, int((qint64(sh) * w + h / 2) / h));
            return source.copy(QRect((sw - cw) / 2, 0, cw, sh)).scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        // Narrower than the area: centred, its ends continued by mirror images of it.
        QImage tile = source.scaled(scaled_width, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QImage mirrored = tile.mirrored(true, false);
        QImage out(w, h, QImage::Format_RGB32);
        out.fill(INK.color());
        QPainter p(&out);
        // For the 200-wide tile in a 300-wide area, x0 = 50, so the tile covers 50..249.
        int x0 = (w - scaled_width) / 2;
        p.drawImage(x0, 0, tile);
        // The loop runs while a gap is left on either side. In the example, i=1 draws mirrored
        // copies at -150 and 250; at i=2 neither -150 > 0 nor 450 < 300 holds, so it stops. Odd
        // steps use the mirrored copy, so each seam joins matching edges.
        for (int i = 1; x0 - (i - 1) * scaled_width > 0 || x0 + i * scaled_width < w; ++i) {
            const QImage& side = i % 2 ? mirrored : tile;
            p.drawImage(x0 - i * scaled_width, 0, side);
            p.drawImage(x0 + i * scaled_width, 0, side);
        }
        return out;
    }
    // Cut the largest centred part with the area's proportions, then scale it to the area.
    QRect crop(0, 0, sw, sh);
    // This compares the aspect ratios in 64-bit integers. Example: 400x100 into 100x100 gives
    // 40000 > 10000, so cw = 100 and the crop starts at x = 150.
    if (qint64(sw) * h > qint64(sh) * w) {
        int cw = std::max(1, int((qint64(sh) * w + h / 2) / h));
        crop = QRect((sw - cw) / 2, 0, cw, sh);
    } else {
        int ch = std::max(1, int((qint64(sw) * h + w / 2) / w));
        crop = QRect(0, (sh - ch) / 2, sw, ch);
    }
    return source.copy(crop).scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void Art::paint() {
    // The photo is rebuilt from the full-size source, never from the previous photo, so repeated
    // resizes lose no detail.
    photo_ = fit(source_, width(), height(), stretch_);
    update();
}

void Art::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    paint();
}

void Art::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), INK.color());
    if (!photo_.isNull()) {
        // The photo normally matches the widget's size; centring keeps it placed if a paint comes
        // before the next resize.
        QPoint centre(width() / 2, height() / 2);
        p.drawImage(centre - QPoint(photo_.width() / 2, photo_.height() / 2), photo_);
    } else if (!error_.isEmpty() && std::min(width(), height()) > 1) {
        p.setPen(MUTED.color());
        p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap,
                   ui::tr(this, msg("missing_art", {{"art", name_.toStdString()}})));
    }
}

// --- Home ---

Home::Home(QWidget* parent, std::function<void(const std::string&)> navigate)
    : QFrame(parent), navigate_(std::move(navigate)) {
    TextFonts* fonts = text_fonts(parent);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(0);

    // The band keeps its height whatever the text size: it is sized for the largest one.
    band_ = new QWidget(this);
    // The height does not change when the text size does. With no font set it is 64 + 40 + 20 =
    // 124, a little over the 121-pixel side strips.
    int hero = fonts ? fonts->max_line("NightHero") : 40;
    int line = fonts ? fonts->max_line("DefaultFont") : 20;
    band_->setFixedHeight(64 + hero + line);
    auto* band = new QGridLayout(band_);
    band->setContentsMargins(0, 0, 0, 0);
    band->setSpacing(0);
    // Columns 0 and 2 share the spare width equally, while the middle column keeps its natural
    // width and stays centred.
    band->setColumnStretch(0, 1);
    band->setColumnStretch(2, 1);
    // A requested width of 1 and an Ignored horizontal policy let each strip take whatever its
    // column is given, down to nothing.
    auto* left = new Art(band_, QStringLiteral("home-left"), 1, 121, true);
    left->setFixedHeight(121);
    left->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* right = new Art(band_, QStringLiteral("home-right"), 1, 121, true);
    right->setFixedHeight(121);
    right->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    band->addWidget(left, 0, 0, Qt::AlignVCenter);
    band->addWidget(right, 0, 2, Qt::AlignVCenter);

    auto* middle = new QWidget(band_);
    auto* column = new QVBoxLayout(middle);
    column->setContentsMargins(14, 2, 14, 2);
    column->setSpacing(0);
    column->addStretch(1);
    // Without stretch, the emblem covers its fixed 62x50 area and its overflow is cropped.
    auto* emblem = new Art(middle, QStringLiteral("emblem"), 62, 50);
    emblem->setFixedSize(62, 50);
    column->addWidget(emblem, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    auto* name = new QLabel(QString::fromLatin1(APP_NAME), middle);
    set_font(name, "NightHero");
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name, 0, Qt::AlignHCenter);
    column->addSpacing(2);
    auto* note = new Label(middle, msg("a_r_c_h_i_v_e_s_n_o_c_t_u_r_n_e_s"));
    set_style(note, NIGHT_NOTE_LABEL);
    // Letter-spaced for the eye; read out as words.
    auto name_note = [note] { note->setAccessibleName(unspaced(note->text())); };
    name_note();
    ui::locale(note).watch(note, name_note);
    note->setAlignment(Qt::AlignCenter);
    column->addWidget(note, 0, Qt::AlignHCenter);
    column->addStretch(1);
    band->addWidget(middle, 0, 1);
    outer->addWidget(band_);
    outer->addSpacing(12);

    auto* doors = new QWidget(this);
    auto* grid = new QGridLayout(doors);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setRowStretch(0, 1);
    // Every door footer gets the same minimum height; it is 48 when no font set is available.
    int footer = fonts ? fonts->door_footer_height() : 48;
    // Each pair holds the library key passed to navigate_ and the message key of the door's title.
    const std::pair<const char*, const char*> libraries[] = {
        {"books", "livres"}, {"movies", "films"}, {"music", "musiques"}};
    int index = 0;
    for (const auto& [key, title] : libraries) {
        grid->setColumnStretch(index, 1);
        auto* cell = new QWidget(doors);
        cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* cell_layout = new QVBoxLayout(cell);
        cell_layout->setContentsMargins(5, 0, 5, 0);
        auto* frame = new DoorFrame(cell);
        cell_layout->addWidget(frame);
        auto* inside = new QVBoxLayout(frame);
        inside->setContentsMargins(1, 1, 1, 1);
        inside->setSpacing(0);
        // The picture's file is "door-" plus the library key; the event filter makes a left press
        // on it act as the door's button.
        auto* picture = new Art(frame, QStringLiteral("door-") + QString::fromLatin1(key));
        picture->setCursor(Qt::PointingHandCursor);
        picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        picture->installEventFilter(this);
        inside->addWidget(picture, 1);
        auto* row = new QWidget(frame);
        row->setMinimumHeight(footer);
        auto* row_layout = new QVBoxLayout(row);
        row_layout->setContentsMargins(0, 0, 0, 0);
        // The title and the arrow are joined by three spaces.
        auto* button = new Button(row, join("   ", {msg(title), Value("›")}));
        set_style(button, NIGHT_DOOR_BUTTON);
        // Read out as the library's name: the arrow is decoration.
        set_accessible_name(button, msg(title));
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
        // Qt's push button does not click on Return or Enter unless it is a dialog default, so
        // eventFilter handles those keys.
        button->installEventFilter(this);
        row_layout->addWidget(button);
        inside->addWidget(row, 0);
        // The key is copied into a std::string and captured by value, so the lambda owns its own
        // copy. navigate_ is checked because it may be empty.
        std::string library = key;
        connect(button, &QPushButton::clicked, this, [this, library] {
            if (navigate_) navigate_(library);
        });
        buttons[key] = button;
        pictures[key] = picture;
        grid->addWidget(cell, 0, index++);
    }
    outer->addWidget(doors, 1);
}

bool Home::eventFilter(QObject* watched, QEvent* event) {
    for (const auto& [key, button] : buttons) {
        // Any other key, or any event on an unrelated object, falls through to QFrame's filter.
        if (watched == button && event->type() == QEvent::KeyPress) {
            auto* key_event = static_cast<QKeyEvent*>(event);
            if (key_event->key() == Qt::Key_Return || key_event->key() == Qt::Key_Enter) {
                button->click();
                return true;
            }
        }
        if (watched == pictures[key] && event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            button->click();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace ombrelis::ui
