/*
 * Shows the selected result in a scroll area whose panel stacks, top to bottom, the title, the
 * metadata lines, the path caption and read-only path field, the cover and the cover status.
 * `show` builds a key from the row's root, relative path, modification time, state reference and
 * cover wish. When that key changes, it scrolls back to the top, clears the cover and arms a
 * single-shot timer with a delayed request. When the timer fires, that request becomes the pending
 * one, and it starts only if the loader is idle; otherwise `arrived` starts it after the running
 * load replies. Each `clear_cover` raises the generation, so replies meant for an earlier
 * selection change nothing. Resizes, font changes and locale changes all run `wrap`, which refits
 * the cover and puts back the break points in long words.
 */
#include "ui/detail_pane.hpp"

#include <QEvent>
#include <QLabel>
#include <QTextBoundaryFinder>
#include <QLineEdit>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "ui/night.hpp"

namespace ombrelis::ui {

DetailPane::DetailPane(QWidget* parent, CoverSource covers) : QScrollArea(parent) {
    setObjectName(QStringLiteral("detail_pane"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    set_accessible_name(this, msg("volet_de_details"));
    panel = new QWidget;
    panel->setObjectName(QStringLiteral("detail_panel"));
    panel->setAutoFillBackground(true);
    QPalette ink = panel->palette();
    ink.setColor(QPalette::Window, INK);
    panel->setPalette(ink);
    // The viewport is painted with the same ink, so the area below a short panel matches the
    // panel.
    viewport()->setPalette(ink);
    viewport()->setAutoFillBackground(true);
    panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(12, 8, 12, 8);
    panel_layout->setSpacing(0);

    title = new Label(panel, msg("selectionnez_un_resultat"));
    set_font(title, "NightDetail");
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    title->setTextInteractionFlags(Qt::NoTextInteraction);
    // Ignored horizontally, so a long text does not widen the panel; `wrap` sets the label's width
    // limit instead.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    set_accessible_name(title, msg("selectionnez_un_resultat"));
    panel_layout->addWidget(title);
    panel_layout->addSpacing(6);
    metadata = new Label(panel);
    metadata->setWordWrap(true);
    metadata->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    metadata->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    panel_layout->addWidget(metadata);
    panel_layout->addSpacing(3);
    path_caption = new Label(panel, msg("chemin_complet"));
    set_style(path_caption, NIGHT_NOTE_LABEL);
    panel_layout->addWidget(path_caption);
    panel_layout->addSpacing(2);
    path_entry = new QLineEdit(panel);
    path_entry->setObjectName(QStringLiteral("detail_path"));
    path_entry->setReadOnly(true);
    path_caption->setBuddy(path_entry);
    set_accessible_name(path_entry, msg("chemin_complet"));
    panel_layout->addWidget(path_entry);
    panel_layout->addSpacing(8);
    cover = new QLabel(panel);
    cover->setObjectName(QStringLiteral("detail_cover"));
    cover->setAlignment(Qt::AlignCenter);
    panel_layout->addWidget(cover);
    panel_layout->addSpacing(4);
    cover_status = new Label(panel);
    cover_status->setAlignment(Qt::AlignCenter);
    cover_status->setWordWrap(true);
    cover_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    set_style(cover_status, NIGHT_NOTE_LABEL);
    panel_layout->addWidget(cover_status);
    // The stretch takes any spare height, so the content stays at the top of a tall pane.
    panel_layout->addStretch(1);
    setWidget(panel);
    // The path row stays hidden until `show` gets a row that is not a work.
    path_caption->hide();
    path_entry->hide();

    // The wheel over any part of the pane scrolls the pane.
    for (QWidget* part : {static_cast<QWidget*>(panel), static_cast<QWidget*>(title), static_cast<QWidget*>(metadata),
                          static_cast<QWidget*>(path_entry), static_cast<QWidget*>(cover),
                          static_cast<QWidget*>(cover_status), viewport()})
        part->installEventFilter(this);

    // Each `show` with a new key restarts this timer, so a cover is asked for only once the
    // selection has stayed put for DETAIL_COVER_DELAY_MS.
    debounce_ = new QTimer(this);
    debounce_->setSingleShot(true);
    debounce_->setInterval(DETAIL_COVER_DELAY_MS);
    connect(debounce_, &QTimer::timeout, this, [this] {
        // Nothing to do if no request was set since the timer was armed.
        if (!delayed_) return;
        // Moving into `pending_` replaces any request still waiting, so only the newest waits
        // behind a running load.
        pending_ = std::move(delayed_);
        delayed_.reset();
        // If a load is running, the request waits in `pending_` and `arrived` starts it when that
        // load replies.
        if (!loading->running()) start_cover();
    });
    loading = new CoverLoading(this, std::move(covers), [this](CoverReply reply) { arrived(std::move(reply)); });
    // The texts have been rendered again by then: their long words need their breaks again.
    connect(&ui::locale(this), &Locale::changed, this, [this] { wrap(); });
}

// Rebuilds the text from the label's current text, dropping earlier break marks first, so repeated
// runs never pile them up. It then walks runs of non-space and space characters, copying the
// spaces unchanged. A word wider than `width` gets a zero-width space between its graphemes: at
// width 50, a 120-pixel word "abcdef" becomes a, mark, b, mark and so on up to f, and the label
// may wrap at any mark.
void break_long_words(QLabel* label, int width) {
    const QChar soft(0x200B);
    QString plain = label->text();
    plain.remove(soft);
    QFontMetrics metrics(label->font());
    QString out;
    out.reserve(plain.size());
    qsizetype start = 0;
    while (start < plain.size()) {
        qsizetype end = start;
        while (end < plain.size() && !plain.at(end).isSpace()) ++end;
        QString word = plain.mid(start, end - start);
        // Only words wider than the whole line get break marks; narrower words are copied as they
        // are.
        if (metrics.horizontalAdvance(word) > width) {
            // Between characters as the reader sees them, never inside one.
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, word);
            qsizetype from = 0;
            // `toNextBoundary` returns -1 past the end, which ends the loop; the first boundary
            // after the start is above 0.
            for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
                // The mark goes only between graphemes, so the word neither starts nor ends with
                // one.
                if (from > 0) out += soft;
                out += word.mid(from, at - from);
                from = at;
            }
        } else {
            out += word;
        }
        while (end < plain.size() && plain.at(end).isSpace()) out += plain.at(end++);
        start = end;
    }
    // The text is set only when it changed, which avoids a needless relayout.
    if (out != label->text()) label->setText(out);
}

DetailPane::~DetailPane() { debounce_->stop(); }

void DetailPane::show(const ResultRow* row, const std::vector<Text>& lines, const Text& state, bool want_cover,
                      bool work) {
    std::optional<Key> key;
    // The same file with the same modification time, state text and cover wish gives an equal key,
    // so a repeated `show` keeps the scroll position and the cover already loaded.
    if (row) key = Key{row->root_path, row->relative, row->modified, state.reference(), want_cover};
    // No row gives an empty key, so going from a row to nothing still clears the cover.
    if (key != key_) {
        verticalScrollBar()->setValue(0);
        key_ = key;
        clear_cover();
        if (want_cover && row) {
            cover_status->set_text(msg("chargement_de_la_couverture"));
            // The request carries the generation that `clear_cover` has just raised; `arrived`
            // accepts its reply only if nothing has changed since.
            delayed_ = Request{generation_, *row};
            // Kept so that `fit_cover` can ask for the same row again in a larger box.
            cover_row_ = *row;
            debounce_->start();
        }
    }
    if (!row) {
        title->set_text(msg("selectionnez_un_resultat"));
        metadata->set_text(std::string());
        path_entry->clear();
        path_caption->hide();
        path_entry->hide();
        wrap();
        return;
    }
    title->set_text(row->title.empty() ? row->name : row->title);
    std::vector<Value> shown;
    // A work shows its author first and has no path field.
    if (work) {
        if (!row->author.empty()) shown.emplace_back(row->author);
        // Lines with an empty reference are skipped, so no blank lines appear.
        for (const Text& line : lines)
            if (!line.reference().empty()) shown.push_back(line.value());
        path_caption->hide();
        path_entry->hide();
        path_entry->clear();
    } else {
        for (const Text& line : lines)
            if (!line.reference().empty()) shown.push_back(line.value());
        // The extension is upper-cased, so "epub" shows as "EPUB".
        Text format = row->extension.empty() ? Text(msg("sans_extension"))
                                              : Text(QString::fromStdString(row->extension).toUpper());
        shown.emplace_back(msg("label_value", {{"label", msg("nom")}, {"value", row->name}}));
        shown.emplace_back(msg("label_value", {{"label", msg("format")}, {"value", format.value()}}));
        shown.emplace_back(msg("label_value", {{"label", msg("collections")}, {"value", row->collection_names}}));
        shown.emplace_back(msg("last_scan_state", {{"state", state.value()}}));
        path_entry->setText(to_qt(row->full_path));
        // The cursor goes back to 0 so that the start of a long path is visible.
        path_entry->setCursorPosition(0);
        path_caption->setVisible(true);
        path_entry->setVisible(true);
    }
    metadata->set_text(join("\n", std::move(shown)));
    set_accessible_name(title, row->title.empty() ? Text(row->name) : Text(row->title));
    wrap();
}

void DetailPane::forget() {
    // With the key reset, the next `show` of the same row counts as new and loads the cover again.
    key_.reset();
    clear_cover();
}

void DetailPane::clear_cover() {
    // Raising the generation is what voids a reply still on its way; a load already running is
    // left to finish, and `arrived` then drops its reply.
    ++generation_;
    debounce_->stop();
    delayed_.reset();
    pending_.reset();
    picture_ = QPixmap();
    cover_row_.reset();
    cover->clear();
    // Without this reset, the empty label would keep the last cover's room.
    cover->setMinimumSize(0, 0);
    cover_status->set_text(std::string());
}

void DetailPane::start_cover() {
    if (!pending_) return;
    Request request = std::move(*pending_);
    pending_.reset();
    // The box is recorded at the start of the load, so `fit_cover` can later compare the picture
    // with the box it was asked in.
    loaded_box_ = cover_box();
    loading->start(request.generation, 0, request.row, loaded_box_);
}

void DetailPane::arrived(CoverReply reply) {
    // A reply from an older generation changes nothing shown, but it still lets a waiting request
    // start below.
    if (reply.generation == generation_) {
        // Made whole in one expression: assigning a message over an empty text made GCC 12 warn
        // of an uninitialised string inside the variant.
        Text status = reply.failed    ? Text(msg("couverture_indisponible_pour_ce_fichier"))
                      : reply.message ? Text(*reply.message)
                                      : Text();
        if (reply.png) {
            QPixmap picture;
            // If the bytes do not decode, the status says so and `picture_` keeps whatever it held
            // before.
            if (picture.loadFromData(reinterpret_cast<const uchar*>(reply.png->data()), uint(reply.png->size()), "PNG")) {
                picture_ = picture;
                fit_cover();
            } else {
                status = msg("couverture_illisible");
            }
        }
        cover_status->set_text(status);
    }
    // Checked whatever the reply's generation, because the load that just ended was what held this
    // request back.
    if (pending_) start_cover();
}

QImage DetailPane::photo() const { return cover->pixmap().toImage(); }

// True while the timer runs, a request waits, or a load runs; `fit_cover` uses it so that it never
// asks again while cover work is outstanding.
bool DetailPane::waiting() const { return debounce_->isActive() || pending_ || loading->running(); }

bool DetailPane::eventFilter(QObject* watched, QEvent* event) {
    // The break marks follow the width that `wrap` last set as the label's maximum. Returning
    // false lets the label handle the font change too.
    if (event->type() == QEvent::FontChange && (watched == title || watched == metadata || watched == cover_status)) {
        // A new text size moves where the long words must break.
        break_long_words(static_cast<QLabel*>(watched), static_cast<QLabel*>(watched)->maximumWidth());
        return false;
    }
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // One wheel notch is 120 units: -120 gives 1 (one step down), 240 gives -2. Each step is a
        // tenth of the viewport's height, at least 1 pixel, so a 400-pixel viewport moves 40
        // pixels per notch.
        int units = int(std::floor(-wheel->angleDelta().y() / 120.0));
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->value() + units * std::max(1, viewport()->height() / 10));
        // Consumed, so neither the part nor the scroll area's own handler scrolls again.
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}

void DetailPane::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    wrap();
}

ombrelis::Box DetailPane::cover_box() const {
    // The viewport's width less the panel's 12-pixel side margins, clamped to between 215 and 860
    // pixels, with the height kept in the 215 to 245 proportion. A 500-pixel viewport gives
    // 476×542; a 200-pixel one gives 215×245.
    int width = std::clamp(viewport()->width() - 24, DETAIL_COVER_BOX.width,
                           DETAIL_COVER_BOX.width * DETAIL_COVER_MAX_SCALE);
    return {width, width * DETAIL_COVER_BOX.height / DETAIL_COVER_BOX.width};
}

// The cover is shown whole within the pane, its proportions kept, never enlarged past its pixels;
// one that filled its box is asked for again in the box of a wider pane.
void DetailPane::fit_cover() {
    if (picture_.isNull()) return;
    ombrelis::Box box = cover_box();
    // A picture that reaches the asked box in either dimension may have more pixels to give; a
    // smaller one was already at its full size.
    bool filled = picture_.width() >= loaded_box_.width || picture_.height() >= loaded_box_.height;
    // Asked again only if the pane has grown past the loaded box and no cover work is outstanding.
    // The request keeps the current generation, so `arrived` accepts its reply.
    if (filled && cover_row_ && box.width > loaded_box_.width && !waiting()) {
        delayed_ = Request{generation_, *cover_row_};
        debounce_->start();
    }
    // The display bounds follow the viewport without the clamp in `cover_box`. A 200-pixel
    // viewport gives bounds of 176×200, and a 215×245 picture is shrunk to fit inside them.
    int room = std::max(1, viewport()->width() - 24);
    QSize bounds(room, std::max(1, room * DETAIL_COVER_BOX.height / DETAIL_COVER_BOX.width));
    QSize size = picture_.size();
    if (size.width() > bounds.width() || size.height() > bounds.height()) size = size.scaled(bounds, Qt::KeepAspectRatio);
    // Skips rescaling on every `wrap` when the shown size is already right.
    if (cover->pixmap().size() == size) return;
    cover->setPixmap(size == picture_.size() ? picture_
                                             : picture_.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The minimum size makes the layout keep room for the cover.
    cover->setMinimumSize(size);
}

// Texts wrap at the panel's width less its padding, never narrower than 80 pixels.
void DetailPane::wrap() {
    // The cover is refitted first, since the same width changes drive both.
    fit_cover();
    // The panel's width less its 24 pixels of side margins, never below 80.
    int width = std::max(80, viewport()->width() - 24);
    for (QLabel* label : {static_cast<QLabel*>(title), static_cast<QLabel*>(metadata), static_cast<QLabel*>(cover_status)})
    {
        label->setMaximumWidth(width);
        break_long_words(label, width);
    }
}

}  // namespace ombrelis::ui
