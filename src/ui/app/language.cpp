// Switching the interface language while the program runs: every widget repaints in place.
#include "core/failures.hpp"
#include "core/store/collections.hpp"
#include "ui/app/app.hpp"
#include "ui/app/window_state.hpp"
#include "ui/dialogs.hpp"
#include "ui/localized.hpp"

namespace ombrelis::ui {

void App::change_language() {
    std::string current = ui::locale(window_).code();
    std::string chosen = language_code(state_->language());
    if (chosen != current) {
        try {
            save_ui_language(catalogue_, chosen);
        } catch (const Failure& failure) {
            // The menu shows the language still in force.
            state_->set_language(current);
            showerror(window_, msg("langue"), msg("language_error", {{"error", error_value(failure)}}));
            return;
        }
        apply_language(chosen);
    }
    state_->set_language(chosen);
}

void App::apply_language(const std::string& code) {
    state_->set_language(code);
    ui::locale(window_).change(code);
    text_changed();
}

}  // namespace ombrelis::ui
