// The extension filter: its dialog, the reset command and the text of the filter in force.
#include "ui/app/extension_filter.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/book_metadata/book_metadata.hpp"
#include "core/failures.hpp"
#include "core/store/collections.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

// Built once, on the first call. Extensions are stored without a dot; each preset's name serves as
// its message key and as its button's object name.
const std::vector<ExtensionPreset>& extension_presets() {
    static const std::vector<ExtensionPreset> presets{
        {"livres", std::set<std::string>(BOOK_EXTENSIONS.begin(), BOOK_EXTENSIONS.end())},
        {"films", {"mp4", "mkv", "avi", "mov", "m4v", "wmv", "webm"}},
    };
    return presets;
}

// An empty extension gets its own label; any other gets a dot and is upper-cased, so "epub" shows
// as ".EPUB".
Message extension_label(const std::string& extension) {
    if (extension.empty()) return msg("sans_extension");
    return join("", {Value("." + QString::fromStdString(extension).toUpper().toStdString())});
}

// --- ExtensionDialog ---

ExtensionDialog::ExtensionDialog(QWidget* main_window, const std::vector<std::string>& available,
                                 const ExtensionSelection& current, Apply apply)
    : Dialog(main_window, msg("extensions")), current_(current), apply_(std::move(apply)) {
    // Formats offered are the union of those available in the scope, those already selected, the
    // empty extension and every preset's extensions, so a preset or a current choice always has a
    // line to select. The set removes duplicates.
    std::set<std::string> all_formats(available.begin(), available.end());
    if (current) all_formats.insert(current->begin(), current->end());
    all_formats.insert(std::string());
    for (const ExtensionPreset& preset : extension_presets())
        all_formats.insert(preset.extensions.begin(), preset.extensions.end());
    // std::string compares bytes: UTF-8 byte order is code-point order.
    formats_.assign(all_formats.begin(), all_formats.end());
}

QWidget* ExtensionDialog::body(QWidget* frame) {
    auto* panel = new QVBoxLayout(frame);
    panel->setContentsMargins(12, 12, 12, 0);
    panel->setSpacing(0);

    all_ = new Checkbutton(frame, msg(ALL_EXTENSIONS));
    all_->setObjectName(QStringLiteral("all"));
    // No current selection (nullopt) means no filter, shown as "all" checked.
    all_->setChecked(!current_);
    panel->addWidget(all_, 0, Qt::AlignLeft);
    panel->addSpacing(8);

    auto* presets = new QHBoxLayout();
    presets->setSpacing(0);
    presets->addWidget(new Label(frame, msg("prereglages")));
    for (const ExtensionPreset& preset : extension_presets()) {
        presets->addSpacing(6);
        auto* button = new Button(frame, msg(preset.name));
        set_accessible_name(button, msg(preset.name));
        // The preset is captured by reference, and the reference stays valid because the presets
        // are a function-local static.
        connect(button, &QPushButton::clicked, this, [this, &preset] { choose_preset(preset); });
        button->setObjectName(QLatin1String(preset.name));
        presets->addWidget(button);
    }
    presets->addStretch(1);
    panel->addLayout(presets);
    panel->addSpacing(8);

    auto* hint = new Label(frame, msg("cliquez_sur_les_formats_a_afficher"));
    panel->addWidget(hint, 0, Qt::AlignLeft);
    panel->addSpacing(4);

    list_ = new QListWidget(frame);
    list_->setSelectionMode(QAbstractItemView::MultiSelection);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    use_field_colors(list_);
    use_roomy_lines(list_);
    list_->setObjectName(QStringLiteral("formats"));
    set_accessible_name(list_, msg("cliquez_sur_les_formats_a_afficher"));
    hint->setBuddy(list_);
    for (const std::string& format : formats_) {
        // List rows follow formats_ in order, so row i stands for formats_[i] in choose_preset and
        // selection.
        auto* item = new QListWidgetItem(ui::tr(this, extension_label(format)), list_);
        if (current_ && current_->count(format)) item->setSelected(true);
    }
    // Eleven lines, however large the text.
    int line = list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) : list_->fontMetrics().lineSpacing();
    list_->setMinimumHeight(line * 11 + 2 * std::max(FOCUSED_BORDER, list_->frameWidth()));
    int widest = list_->sizeHintForColumn(0);
    // Room for the widest label plus 48 px, never under 260 px.
    list_->setMinimumWidth(std::max(widest + 48, 260));
    list_->setEnabled(!all_->isChecked());
    // Checking "all" only disables the list: its selected lines stay, but selection ignores them.
    connect(all_, &QCheckBox::toggled, list_, [this](bool on) { list_->setEnabled(!on); });
    panel->addWidget(list_, 1);
    panel->addSpacing(8);
    // The widget returned is the one that should take the focus: the list when it is usable,
    // otherwise the checkbox.
    return list_->isEnabled() ? static_cast<QWidget*>(list_) : all_;
}

QPushButton* ExtensionDialog::buttonbox(QWidget* frame) {
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 0, 12, 0);
    row->addStretch(1);
    auto* cancel_button = new Button(frame, msg("annuler"));
    auto* apply_button = new Button(frame, msg("appliquer"));
    set_style(apply_button, NIGHT_PRIMARY_BUTTON);
    row->addWidget(cancel_button);
    row->addSpacing(6);
    row->addWidget(apply_button);
    connect(cancel_button, &QPushButton::clicked, this, [this] { cancel(); });
    connect(apply_button, &QPushButton::clicked, this, [this] { ok(); });
    return apply_button;
}

// Unchecks "all" and selects exactly the preset's formats; every one of them has a line, since the
// constructor added all preset extensions.
void ExtensionDialog::choose_preset(const ExtensionPreset& preset) {
    all_->setChecked(false);
    list_->setEnabled(true);
    for (int row = 0; row < list_->count(); ++row)
        list_->item(row)->setSelected(preset.extensions.count(formats_[std::size_t(row)]) > 0);
    list_->setFocus();
}

// nullopt means every extension; otherwise the set of selected formats, which may be empty,
// meaning no extension.
ExtensionSelection ExtensionDialog::selection() const {
    if (all_->isChecked()) return std::nullopt;
    std::set<std::string> chosen;
    for (int row = 0; row < list_->count(); ++row)
        if (list_->item(row)->isSelected()) chosen.insert(formats_[std::size_t(row)]);
    return chosen;
}

// A database error from applying leaves the dialog open with the error shown; only a successful
// apply sets the result.
bool ExtensionDialog::validate() {
    try {
        apply_(selection());
    } catch (const DatabaseError& failure) {
        showerror(this, msg("extensions"), Text(error_text(failure)));
        return false;
    }
    result = true;
    return true;
}

// --- ExtensionFilter ---

ExtensionFilter::ExtensionFilter(QWidget* window, const Catalogue& catalogue, WindowState& state,
                                 const SourceTree& sources)
    : window_(window), catalogue_(catalogue), state_(state), sources_(sources) {}

void ExtensionFilter::edit_extensions() {
    // Scope is read once and captured by value, so the choice applies to the scope the dialog was
    // opened on.
    if (state_.busy()) return;
    std::optional<std::int64_t> collection = sources_.collection_id();
    std::optional<std::string> library = sources_.filter_library();
    std::vector<std::string> available;
    try {
        available = extensions(catalogue_, collection, library);
    } catch (const DatabaseError& failure) {
        showerror(window_, msg("extensions"), Text(error_text(failure)));
        return;
    }
    ExtensionDialog dialog(window_, available, state_.extensions(),
                           [this, collection, library](const ExtensionSelection& selection) {
                               apply_extensions(collection, selection, library);
                           });
    dialog.run();
}

void ExtensionFilter::reset_extensions() {
    // Nothing to do while busy or when no filter is set; nullopt clears the filter.
    if (state_.busy() || !state_.extensions()) return;
    try {
        apply_extensions(sources_.collection_id(), std::nullopt, sources_.filter_library());
    } catch (const DatabaseError& failure) {
        showerror(window_, msg("extensions"), Text(error_text(failure)));
    }
}

// The filter is stored in the catalogue first; if that throws, the state and label are left
// unchanged and applied is not emitted.
void ExtensionFilter::apply_extensions(std::optional<std::int64_t> collection, const ExtensionSelection& selection,
                                       const std::optional<std::string>& library) {
    std::optional<std::string_view> library_view;
    if (library) library_view = *library;
    set_extension_filter(catalogue_, collection, selection, library_view);
    state_.set_extensions(selection);
    update_extension_label();
    Q_EMIT applied();
}

// Any failure while reading the stored filter falls back to no filter.
void ExtensionFilter::load_for_scope() {
    try {
        state_.set_extensions(extension_filter(catalogue_, sources_.collection_id(), sources_.filter_library()));
    } catch (const Failure&) {
        state_.set_extensions(std::nullopt);
    }
    update_extension_label();
}

// No filter clears the status text. Otherwise the first match wins: an empty set means none, then
// a set equal to a preset shows its name, then a single extension shows its label, then a count.
// For example, {"mkv", "mp4"} matches no preset and shows a count of 2.
void ExtensionFilter::update_extension_label() {
    const ExtensionSelection& selected = state_.extensions();
    if (!selected) {
        format_status_.reset();
        Q_EMIT label_changed();
        return;
    }
    std::optional<Message> label;
    if (selected->empty()) label = msg("aucune_extension");
    for (const ExtensionPreset& preset : extension_presets())
        if (!label && preset.extensions == *selected) label = msg(preset.name);
    if (!label && selected->size() == 1) label = extension_label(*selected->begin());
    if (!label) label = plural("extension_count", std::int64_t(selected->size()));
    format_status_ = msg("formats_filter", {{"label", *label}});
    Q_EMIT label_changed();
}

}  // namespace ombrelis::ui
