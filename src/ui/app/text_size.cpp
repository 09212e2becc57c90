// Text size: Ctrl+Plus, Ctrl+Minus and Ctrl+0 anywhere in the main window.
#include <QKeyEvent>

#include "core/failures.hpp"
#include "core/store/collections.hpp"
#include "ui/app/app_frame.hpp"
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

bool App::Frame::text_shortcut(QKeyEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) return false;
    std::optional<int> step = text_step(*event);
    if (!step) return false;
    app.change_text_size(*step);
    return true;
}

void App::change_text_size(int step) {
    Frame& f = *frame_;
    if (busy()) return;
    int offset = step == 0 ? 0 : clamp_text_offset(f.state->text_offset() + step);
    if (offset == f.state->text_offset()) return;
    try {
        save_text_offset(f.catalogue, offset);
    } catch (const Failure& failure) {
        showerror(f.window, msg("taille_du_texte"), Text(error_text(failure)));
        return;
    }
    apply_text_offset(offset);
}

void App::apply_text_offset(int offset) {
    Frame& f = *frame_;
    f.text_fonts.apply(offset);
    f.state->set_text_offset(offset);
    f.text_changed();
}

}  // namespace ombrelis::ui
