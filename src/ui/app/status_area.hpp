#pragma once
// The status area at the foot of the main window: the context line (where the user is, what the
// results hold), the status line (what the last operation did) and the button that opens the
// errors of the last synchronisation. Owns its labels and button; emits `errors_requested` when
// the button is pressed. Event thread only.
#include <QWidget>

#include "ui/localized.hpp"

class QLabel;
class QPushButton;

namespace ombrelis::ui {

class TextFonts;

class StatusArea final : public QWidget {
    Q_OBJECT
public:
    // Rows sized for the largest text of `fonts`, so the area keeps its height at every size.
    StatusArea(QWidget* parent, const TextFonts& fonts);

    void show_status(const Text& text);
    // The status line's text, as set and as shown.
    const Text& status() const;
    QString status_text() const;
    void show_context(const Text& text);
    QString context_text() const;
    // The errors button is enabled only while the last synchronisation has errors to show.
    void enable_errors(bool enabled);

Q_SIGNALS:
    void errors_requested();

private:
    void wrap();

    TextVar* context_ = nullptr;
    QLabel* context_label_ = nullptr;
    TextVar* status_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPushButton* error_button_ = nullptr;
};

}  // namespace ombrelis::ui
