/*
 * Builds and runs the tag dialog: a framed panel with a scrolling list of three-state tag rows, a
 * field for new tag names, and cancel and apply buttons. Each row pairs a TagCheck with a count
 * label that refresh rewrites whenever the box's state changes. apply compares every existing row
 * with the state it started in, collects the differences and the checked new names, and hands them
 * to the callback; the dialog is destroyed only when that callback answers true. Key handling is
 * split: the event filter turns Return in the name field into add_tag, keyPressEvent sends Return
 * elsewhere to the focused button or to apply, and Escape destroys the dialog.
 */
#include "ui/tag_dialog.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

#include "core/text.hpp"
#include "ui/home.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

namespace {

// The message key of a row's state label and the colour it is drawn in.
struct StateLook {
    const char* key;
    PaletteColor color;
};

// Unchecked falls to the default case, as does any other state value.
StateLook look(Qt::CheckState state) {
    switch (state) {
        case Qt::Checked: return {"complet", TEAL};
        case Qt::PartiallyChecked: return {"mixte", GOLD};
        default: return {"absent", MUTED};
    }
}

}  // namespace

TagCheck::TagCheck(const QString& name, QWidget* parent) : QCheckBox(name, parent), name_(name) {
    setToolTip(name);
    setAccessibleName(name);
}

// Measures the contents rectangle for the full name rather than the text now shown, so a row that
// grows again can show more of the name.
void TagCheck::elide() {
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = name_;
    int room = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).width();
    // A negative width from the style is clamped to 0; setText runs only when the cut text
    // actually differs from what is shown.
    QString shown = fontMetrics().elidedText(name_, Qt::ElideRight, std::max(0, room));
    if (shown != text()) setText(shown);
}

void TagCheck::resizeEvent(QResizeEvent* event) {
    QCheckBox::resizeEvent(event);
    elide();
}

void TagCheck::changeEvent(QEvent* event) {
    QCheckBox::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
}

// Checked goes to Unchecked and every other state goes to Checked, so PartiallyChecked is reached
// only through setCheckState, as add_choice does for the initial state.
void TagCheck::nextCheckState() { setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked); }

bool TagCheck::hitButton(const QPoint& point) const { return rect().contains(point); }

// Walks up the parents to the first TagDialog and reveals this box's parent, which is its row
// widget.
void TagCheck::focusInEvent(QFocusEvent* event) {
    QCheckBox::focusInEvent(event);
    // The row (the box's parent) comes into view when Tab reaches it.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget())
        if (auto* dialog = qobject_cast<TagDialog*>(up)) {
            dialog->reveal(parentWidget());
            break;
        }
}

// count is clamped to at least 1: a count_ of 0 becomes 1, which keeps the "n/count" labels and
// the Checked test in add_choice meaningful.
TagDialog::TagDialog(QWidget* parent, const std::vector<TagCount>& tags, std::int64_t count_, ApplyCallback apply,
                     std::optional<Text> subject)
    : NightWindow(parent), count(std::max<std::int64_t>(1, count_)), apply_(std::move(apply)) {
    setWindowFlags(Qt::Dialog);
    frame(Frame::resizable);
    hide();
    title(msg("gerer_les_tags_2"));
    setObjectName(QStringLiteral("tag_dialog"));
    // A one-pixel LINE frame around the panel.
    setAutoFillBackground(true);
    QPalette frame = palette();
    frame.setColor(QPalette::Window, LINE);
    setPalette(frame);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    auto* panel = new QFrame(this);
    panel->setAutoFillBackground(true);
    QPalette ink = panel->palette();
    ink.setColor(QPalette::Window, INK);
    panel->setPalette(ink);
    outer->addWidget(panel);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(0);

    auto* heading = new Label(panel, msg("gerer_les_tags_2"));
    set_style(heading, NIGHT_TITLE_LABEL);
    column->addWidget(heading, 0, Qt::AlignLeft);
    column->addSpacing(9);

    auto* body = new QHBoxLayout;
    body->setSpacing(14);
    column->addLayout(body, 1);
    auto* controls = new QVBoxLayout;
    controls->setSpacing(0);
    body->addLayout(controls, 1);
    auto* picture = new Art(panel, QStringLiteral("tags"), 204, 260);
    picture->setFixedWidth(204);
    picture->setMinimumHeight(260);
    picture->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    body->addWidget(picture);

    // The opener's subject replaces the plural note about the number of selected files.
    auto* note = new Label(panel, subject ? *subject : Text(plural("files_selected", count)));
    set_style(note, NIGHT_NOTE_LABEL);
    note->setWordWrap(true);
    // Wrapped labels take the column's width: aligned, they would keep their own narrow guess
    // and lose the lines beyond it.
    controls->addWidget(note);
    controls->addSpacing(8);

    list = new QScrollArea(panel);
    list->setObjectName(QStringLiteral("tag_list"));
    list->setWidgetResizable(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setMinimumSize(360, 164);
    list->setFrameShape(QFrame::NoFrame);
    list->setStyleSheet(QStringLiteral("QScrollArea#tag_list { background: %1; border: 1px solid %2; }")
                            .arg(INK.name(), LINE.name()));
    set_accessible_name(list, msg("tags"));
    // rows_ ends with a stretch; add_choice inserts each row just before it, so rows stay packed
    // at the top.
    rows_ = new QWidget;
    rows_->setObjectName(QStringLiteral("tag_rows"));
    rows_->setAutoFillBackground(true);
    rows_->setPalette(ink);
    rows_layout_ = new QVBoxLayout(rows_);
    rows_layout_->setContentsMargins(1, 1, 1, 1);
    rows_layout_->setSpacing(0);
    rows_layout_->addStretch(1);
    list->setWidget(rows_);
    // The row height is also the step that wheelEvent multiplies.
    list->verticalScrollBar()->setSingleStep(tree_row_height());
    controls->addWidget(list, 1);
    controls->addSpacing(8);

    for (const TagCount& tag : tags) add_choice(tag.id, tag.name, tag.count);

    // Its whole height is kept at every size, so it never runs over the list.
    auto* explanation = new WrapLabel(panel, msg("les_tags_mixtes_gardent_leurs_associations_si"), 375);
    controls->addWidget(explanation);
    controls->addSpacing(8);
    auto* prompt = new Label(panel, msg("nom_du_nouveau_tag"));
    controls->addWidget(prompt, 0, Qt::AlignLeft);
    controls->addSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    entry = new QLineEdit(panel);
    entry->setObjectName(QStringLiteral("new_tag"));
    prompt->setBuddy(entry);
    set_accessible_name(entry, msg("nom_du_nouveau_tag"));
    line->addWidget(entry, 1);
    add_button = new Button(panel, msg("ajouter"));
    line->addWidget(add_button);
    controls->addLayout(line);
    // Return in the field adds the tag and goes no further: it must not also apply.
    entry->installEventFilter(this);
    connect(add_button, &QPushButton::clicked, this, &TagDialog::add_tag);

    column->addSpacing(12);
    auto* separator = new QFrame(panel);
    separator->setFrameShape(QFrame::HLine);
    separator->setFixedHeight(1);
    separator->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(LINE.name()));
    column->addWidget(separator);
    column->addSpacing(8);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(6);
    actions->addStretch(1);
    cancel_button = new Button(panel, msg("annuler"));
    apply_button = new Button(panel, msg("appliquer"));
    set_style(apply_button, NIGHT_PRIMARY_BUTTON);
    apply_button->setDefault(true);
    actions->addWidget(cancel_button);
    actions->addWidget(apply_button);
    column->addLayout(actions);
    // Cancel destroys the dialog without calling the callback.
    connect(cancel_button, &QPushButton::clicked, this, [this] { destroy(); });
    connect(apply_button, &QPushButton::clicked, this, &TagDialog::apply);

    center();
    take_focus(entry);
}

void TagDialog::add_choice(const Key& key, const std::string& name, std::int64_t carrying) {
    Choice choice;
    choice.key = key;
    choice.carrying = carrying;
    // With count 3, a tag carried by 3 targets starts Checked, one carried by 1 starts
    // PartiallyChecked, and one carried by 0 starts Unchecked.
    choice.initial = carrying >= count ? Qt::Checked : carrying > 0 ? Qt::PartiallyChecked : Qt::Unchecked;
    choice.row = new QWidget(rows_);
    auto* layout = new QHBoxLayout(choice.row);
    layout->setContentsMargins(5, 2, 11, 2);
    layout->setSpacing(8);
    choice.box = new TagCheck(QString::fromStdString(name), choice.row);
    choice.box->setTristate(true);
    choice.box->setCheckState(choice.initial);
    // An Ignored horizontal policy lets the box shrink below its text's width; elide then cuts the
    // name to fit.
    choice.box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    choice.box->setStyleSheet(QStringLiteral("QCheckBox { background: %1; color: %2; padding: 2px; }"
                                             "QCheckBox:hover { background: %3; color: %2; }")
                                  .arg(INK.name(), TEXT.name(), SELECTED.name()));
    layout->addWidget(choice.box, 1);
    choice.state = new Label(choice.row);
    layout->addWidget(choice.state, 0, Qt::AlignRight);
    // Inserting at count() - 1 keeps the trailing stretch last.
    rows_layout_->insertWidget(rows_layout_->count() - 1, choice.row);
    choices.push_back(choice);
    names.insert(fold(name));
    // The slot captures an index, not a reference: a later push_back can reallocate choices and
    // would leave a reference dangling.
    std::size_t at = choices.size() - 1;
    connect(choice.box, &QCheckBox::stateChanged, this, [this, at] { refresh(choices[at]); });
    refresh(choices.back());
}

void TagDialog::refresh(const Choice& choice) {
    Qt::CheckState state = choice.box->checkState();
    // Checked shows count, PartiallyChecked shows the carrying number, and Unchecked shows 0; a
    // mixed tag on 2 of 5 targets reads "2/5" followed by the mixed label.
    std::int64_t shown = state == Qt::Checked ? count : state == Qt::PartiallyChecked ? choice.carrying : 0;
    StateLook l = look(state);
    choice.state->set_text(join("  ·  ", {std::to_string(shown) + "/" + std::to_string(count), msg(l.key)}));
    choice.state->setStyleSheet(QStringLiteral("color: %1;").arg(l.color.name()));
}

// A linear search; the pointer it returns stays valid only until another row is added to choices.
const TagDialog::Choice* TagDialog::choice(const Key& key) const {
    for (const Choice& c : choices)
        if (c.key == key) return &c;
    return nullptr;
}

void TagDialog::reveal(QWidget* row) {
    if (row && list) list->ensureWidgetVisible(row, 0, 0);
}

void TagDialog::add_tag() {
    std::string name = trim(entry->text().toStdString());
    // Names are trimmed and then compared in folded form, so a name that folds the same as an
    // existing row is refused, as an empty one is.
    if (name.empty() || names.count(fold(name))) {
        showerror(this, msg("tags"), msg("donnez_un_nom_de_tag_different_et_non_vide"));
        return;
    }
    // A new tag is keyed by its name and counts as carried by every target, so its row starts
    // Checked.
    add_choice(name, name, count);
    entry->clear();
    // Once the new row has its place, the list shows its end.
    QTimer::singleShot(0, this, [this] {
        rows_->adjustSize();
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        reveal(choices.back().row);
    });
}

// Existing tags enter changes only when their state differs from the initial one (true for
// Checked, false otherwise); new names are passed only while they are checked, and unchecked new
// rows are dropped.
void TagDialog::apply() {
    TagChanges changes;
    std::vector<std::string> created;
    for (const Choice& c : choices) {
        Qt::CheckState value = c.box->checkState();
        if (auto* name = std::get_if<std::string>(&c.key)) {
            if (value == Qt::Checked) created.push_back(*name);
        } else if (value != c.initial) {
            changes[std::get<std::int64_t>(c.key)] = value == Qt::Checked;
        }
    }
    // With no callback the dialog stays open.
    if (apply_ && apply_(changes, created)) destroy();
}

void TagDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        destroy();
        return;
    }
    // Return reaches here from the check boxes and the list: "appliquer" is the default button.
    // A focused button answers for itself.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        // Only a button inside this dialog is clicked; otherwise Return applies.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && isAncestorOf(button))
            button->click();
        else
            apply();
        return;
    }
    NightWindow::keyPressEvent(event);
}

bool TagDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == entry && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            add_tag();
            return true;
        }
    }
    return NightWindow::eventFilter(watched, event);
}

void TagDialog::wheelEvent(QWheelEvent* event) {
    // A zero vertical delta goes to the base class; otherwise the list scrolls even when the wheel
    // was turned over another part of the dialog.
    int delta = event->angleDelta().y();
    if (delta == 0) return NightWindow::wheelEvent(event);
    // Each 120 units of delta is one step: +120 gives -1 (up) and -120 gives +1 (down); the floor
    // turns +60 into -1 and -60 into 0.
    int units = int(std::floor(-delta / 120.0));
    QScrollBar* bar = list->verticalScrollBar();
    bar->setValue(bar->value() + units * bar->singleStep());
    event->accept();
}

}  // namespace ombrelis::ui
