// Text size: Ctrl+Plus, Ctrl+Minus and Ctrl+0 anywhere in the main window.
#include <QKeyEvent>

#include "core/failures.hpp"
#include "core/store/collections.hpp"
#include "ui/app/app.hpp"
#include "ui/app/window_state.hpp"
#include "ui/dialogs.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

namespace {

// The step of a Ctrl+key press, or none for other keys.
std::optional<int> text_step(const QKeyEvent& event) {
    switch (event.key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        return 1;
    case Qt::Key_Minus:
        return -1;
    case Qt::Key_0:
    case Qt::Key_Agrave:  // the unshifted 0 key of French keyboards
        return 0;
    default:
        return std::nullopt;
    }
}

}  // namespace

bool App::text_shortcut(QKeyEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) return false;
    std::optional<int> step = text_step(*event);
    if (!step) return false;
    change_text_size(*step);
    return true;
}

void App::change_text_size(int step) {
    if (busy()) return;
    int offset = step == 0 ? 0 : clamp_text_offset(state_->text_offset() + step);
    if (offset == state_->text_offset()) return;
    try {
        save_text_offset(catalogue_, offset);
    } catch (const Failure& failure) {
        showerror(window_, msg("taille_du_texte"), Text(error_text(failure)));
        return;
    }
    apply_text_offset(offset);
}

void App::apply_text_offset(int offset) {
    text_fonts_.apply(offset);
    state_->set_text_offset(offset);
    text_changed();
}

}  // namespace ombrelis::ui
