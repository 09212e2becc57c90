#pragma once
// The extension filter of the window: the dialog that edits it, the reset command, the short
// text that shows the filter in force beside the search entry and in the context line, and the
// operation that stores a new filter and searches again. The filter belongs to the active
// collection, or to the current library when no collection is active; the filter in force is
// the window state's. Event thread only.
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/app/window_state.hpp"
#include "ui/dialogs.hpp"

class QCheckBox;
class QListWidget;

namespace ombrelis {
class Catalogue;
}  // namespace ombrelis

namespace ombrelis::ui {

class SourceTree;

// The label of the dialog's all-formats choice.
inline const char* const ALL_EXTENSIONS = "toutes_les_extensions";
struct ExtensionPreset {
    const char* name;  // message key
    std::set<std::string> extensions;
};
// In the order of the dialog's buttons.
const std::vector<ExtensionPreset>& extension_presets();

// ".EPUB" for "epub"; "sans_extension" for the empty extension.
Message extension_label(const std::string& extension);

// Edits a filter: "toutes_les_extensions", the presets, the list of formats. Applying runs the
// operation with the new selection (none for all formats); a failure it throws is shown over
// the dialog, which stays open.
class ExtensionDialog final : public Dialog {
    Q_OBJECT
public:
    using Apply = std::function<void(const ExtensionSelection&)>;
    ExtensionDialog(QWidget* main_window, const std::vector<std::string>& available,
                    const ExtensionSelection& current, Apply apply);

    // Its controls, by object name: the check box "all", the preset buttons named by their
    // message key ("livres", "films", ...), the "formats" list.
    void choose_preset(const ExtensionPreset& preset);
    // What "appliquer" would apply now.
    ExtensionSelection selection() const;

protected:
    QWidget* body(QWidget* frame) override;
    QPushButton* buttonbox(QWidget* frame) override;
    bool validate() override;

private:
    // The formats in list order (the empty extension first).
    std::vector<std::string> formats_;
    QCheckBox* all_ = nullptr;
    QListWidget* list_ = nullptr;
    ExtensionSelection current_;
    Apply apply_;
};

class ExtensionFilter final : public QObject {
    Q_OBJECT
public:
    // `window` is the parent of the dialogs; the filter in force is the state's, for the scope
    // of the source tree.
    ExtensionFilter(QWidget* window, const Catalogue& catalogue, WindowState& state, const SourceTree& sources);

    // The filter's text for the context line and the search bar; none while every format passes.
    const std::optional<Message>& format_status() const { return format_status_; }

    void edit_extensions();
    void reset_extensions();
    // Stores the filter of the target (a collection, else the library) and puts it into force.
    // Database failures pass to the caller.
    void apply_extensions(std::optional<std::int64_t> collection, const ExtensionSelection& selection,
                          const std::optional<std::string>& library);
    // Puts the stored filter of the tree's scope into force (none when it cannot be read).
    void load_for_scope();
    void update_extension_label();

Q_SIGNALS:
    // The filter's text changed (see format_status).
    void label_changed();
    // A new filter was stored and put into force: the results must follow.
    void applied();

private:
    QWidget* window_;
    const Catalogue& catalogue_;
    WindowState& state_;
    const SourceTree& sources_;
    std::optional<Message> format_status_;
};

}  // namespace ombrelis::ui
