#pragma once
// The search bar: the "rechercher" label, the search entry and the indicator of the extension
// filter in force. Owns these widgets; emits `edited` on every change of the entry's text made
// by the user or by set_query. Event thread only.
#include <QWidget>

#include <optional>
#include <string>

#include "core/messages.hpp"

class QLabel;
class QLineEdit;

namespace ombrelis::ui {

template <typename Base>
class TextOptions;

class SearchBar final : public QWidget {
    Q_OBJECT
public:
    explicit SearchBar(QWidget* parent);

    // The entry's text.
    std::string query() const;
    QString text() const;
    // Empties the entry without emitting `edited`.
    void clear_quietly();
    // Puts the keyboard focus in the entry.
    void focus_entry();
    // Shows the filter's short text beside the entry; none hides the indicator.
    void show_filter(const std::optional<Message>& label);

Q_SIGNALS:
    void edited();

private:
    QLineEdit* entry_ = nullptr;
    TextOptions<QLabel>* format_indicator_ = nullptr;
};

}  // namespace ombrelis::ui
