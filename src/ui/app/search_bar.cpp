/*
 * Builds the search row from left to right: a label, the stretching entry and a hidden filter
 * indicator, with 6-pixel gaps between them. The entry's textChanged is forwarded as edited, which
 * clear_quietly suppresses.
 */
#include "ui/app/search_bar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "ui/localized.hpp"

namespace ombrelis::ui {

SearchBar::SearchBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("search_bar"));
    auto* row = new QHBoxLayout(this);
    // Zero margins and spacing, so the only gaps are the two explicit 6-pixel spacings.
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* label = new Label(this, msg("rechercher"));
    row->addWidget(label);
    row->addSpacing(6);
    entry_ = new QLineEdit(this);
    entry_->setObjectName(QStringLiteral("search_entry"));
    // With the entry as the label's buddy, the label's shortcut puts the focus in the entry.
    label->setBuddy(entry_);
    set_accessible_name(entry_, msg("rechercher"));
    connect(entry_, &QLineEdit::textChanged, this, &SearchBar::edited);
    // A stretch of 1 gives the entry all the width left over by the label and the indicator.
    row->addWidget(entry_, 1);
    row->addSpacing(6);
    format_indicator_ = new Label(this);
    format_indicator_->setObjectName(QStringLiteral("format_indicator"));
    format_indicator_->hide();
    row->addWidget(format_indicator_);
}

std::string SearchBar::query() const { return entry_->text().toStdString(); }
QString SearchBar::text() const { return entry_->text(); }

void SearchBar::clear_quietly() {
    // Blocking the entry's signals stops textChanged for this clear, so edited is not emitted and
    // no search is scheduled.
    QSignalBlocker quiet(entry_);
    entry_->clear();
}

void SearchBar::focus_entry() { entry_->setFocus(); }

void SearchBar::show_filter(const std::optional<Message>& label) {
    if (!label) {
        format_indicator_->set_text(std::string());
        format_indicator_->hide();
        return;
    }
    format_indicator_->set_text(*label);
    // The right margin of 6 is set only when a filter is shown.
    format_indicator_->setContentsMargins(0, 0, 6, 0);
    format_indicator_->setVisible(true);
}

}  // namespace ombrelis::ui
