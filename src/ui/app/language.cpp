// Switching the interface language while the program runs: every widget repaints in place.
#include "core/failures.hpp"
#include "core/store/collections.hpp"
#include "ui/app/app_frame.hpp"
#include "ui/app/window_state.hpp"
#include "ui/dialogs.hpp"
#include "ui/localized.hpp"

namespace ombrelis::ui {

void App::change_language() {
    Frame& f = *frame_;
    std::string current = ui::locale(f.window).code();
    std::string chosen = language_code(f.state->language());
    if (chosen != current) {
        try {
            save_ui_language(f.catalogue, chosen);
        } catch (const Failure& failure) {
            // The menu shows the language still in force.
            f.state->set_language(current);
            showerror(f.window, msg("langue"), msg("language_error", {{"error", error_value(failure)}}));
            return;
        }
        apply_language(chosen);
    }
    f.state->set_language(chosen);
}

void App::apply_language(const std::string& code) {
    Frame& f = *frame_;
    f.state->set_language(code);
    ui::locale(f.window).change(code);
    f.text_changed();
}

}  // namespace ombrelis::ui
