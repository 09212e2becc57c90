// Switching the interface language while the program runs: every widget repaints in place.
#include "core/failures.hpp"
#include "core/store/collections.hpp"
#include "ui/app/app.hpp"
#include "ui/dialogs.hpp"
#include "ui/localized.hpp"

namespace ombrelis::ui {

void App::change_language() {
    std::string current = ui::locale(window).code();
    std::string chosen = language_code(language);
    if (chosen != current) {
        try {
            save_ui_language(catalogue, chosen);
        } catch (const Failure& failure) {
            // The menu shows the language still in force.
            language = current;
            Q_EMIT controls_changed();
            showerror(window, msg("langue"), msg("language_error", {{"error", error_value(failure)}}));
            return;
        }
        apply_language(chosen);
    }
    language = chosen;
}

void App::apply_language(const std::string& code) {
    language = code;
    ui::locale(window).change(code);
    Q_EMIT text_changed();
}

}  // namespace ombrelis::ui
