// Closing the main window: refused during a backup, a restore or a long write, handed to the duplicate window
// while it is open, confirmed during a scan.
#include <QCoreApplication>

#include "ui/app/app_frame.hpp"
#include "ui/app/duplicate_window.hpp"
#include "ui/app/window_state.hpp"
#include "ui/dialogs.hpp"

namespace ombrelis::ui {

void App::close() {
    Frame& f = *frame_;
    // These end on their own in a moment; stopping them halfway would undo what the user asked.
    if (f.state->archive_running() || f.state->writing()) return;
    if (f.duplicate_window) {
        // The duplicate window decides how it ends (it may have a check to cancel first); the
        // user closes the main window again afterwards.
        f.duplicate_window->request_close();
        return;
    }
    if (f.state->scanning() && !askyesno(f.window, msg("synchronisation_en_cours_2"),
                                         msg("fermer_pendant_la_synchronisation"), Notice::Answer::yes))
        return;
    f.closing = true;
    f.window->close();
    // Windows kept open beside the main one (an error log, a progress window) must not keep the
    // program running once the main window is gone.
    QCoreApplication::exit(0);
}

}  // namespace ombrelis::ui
