/*
 * Builds the status area as a two-row grid: the context label spans both columns of row 0, the
 * status label fills column 0 of row 1, and the errors button sits at the right of column 1. Both
 * labels are bound to TextVars, so show_status and show_context only set a Text and the bound
 * label shows it. A ResizeWatch calls wrap() on each resize to cap the label widths.
 */
#include "ui/app/status_area.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/app/resize_watch.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

StatusArea::StatusArea(QWidget* parent, const TextFonts& fonts) : QWidget(parent) {
    setObjectName(QStringLiteral("status_area"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // Only column 0 stretches, so the button column keeps its natural width.
    grid->setColumnStretch(0, 1);
    int line = fonts.max_line("DefaultFont");
    // The row heights come from the tallest line of DefaultFont, with 4 pixels of room for the
    // context row and 22 for the status row, which also holds the button.
    grid->setRowMinimumHeight(0, line + 4);
    grid->setRowMinimumHeight(1, line + 22);

    context_ = new TextVar(this);
    context_label_ = new QLabel(this);
    context_label_->setObjectName(QStringLiteral("context_label"));
    set_style(context_label_, NIGHT_NOTE_LABEL);
    context_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    context_label_->setWordWrap(true);
    // With an ignored horizontal policy, long text cannot widen the window, and wrap() supplies
    // the width to wrap at instead.
    context_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    context_->bind(context_label_);
    grid->addWidget(context_label_, 0, 0, 1, 2);

    status_ = new TextVar(this, msg("pret"));
    status_label_ = new QLabel(this);
    status_label_->setObjectName(QStringLiteral("status_label"));
    status_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_label_->setWordWrap(true);
    status_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->bind(status_label_);
    grid->addWidget(status_label_, 1, 0);

    error_button_ = new Button(this, msg("voir_les_erreurs"));
    error_button_->setObjectName(QStringLiteral("error_button"));
    // The button starts disabled, since there are no errors until enable_errors reports a
    // synchronisation with some.
    error_button_->setEnabled(false);
    connect(error_button_, &QPushButton::clicked, this, &StatusArea::errors_requested);
    auto* button_cell = new QWidget(this);
    auto* cell = new QHBoxLayout(button_cell);
    cell->setContentsMargins(8, 0, 0, 0);
    cell->addWidget(error_button_);
    grid->addWidget(button_cell, 1, 1, Qt::AlignRight | Qt::AlignVCenter);

    new ResizeWatch(this, [this] { wrap(); });
}

void StatusArea::show_status(const Text& text) { status_->set(text); }
const Text& StatusArea::status() const { return status_->value(); }
// Unlike status(), which returns the Text as set, this returns the string the label currently
// shows.
QString StatusArea::status_text() const { return status_label_->text(); }
void StatusArea::show_context(const Text& text) { context_->set(text); }
QString StatusArea::context_text() const { return context_->get(); }
void StatusArea::enable_errors(bool enabled) { error_button_->setEnabled(enabled); }

void StatusArea::wrap() {
    int width = this->width();
    context_label_->setMaximumWidth(std::max(1, width));
    // The button's width and its 8-pixel margin are subtracted, with a floor of 80: an area 600
    // wide with a 120-wide button caps the status label at 472.
    status_label_->setMaximumWidth(std::max(80, width - error_button_->sizeHint().width() - 8));
}

}  // namespace ombrelis::ui
