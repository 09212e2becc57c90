#pragma once
// The small views of works: how a work's formats are counted and labelled, the table of a
// work's files (FormatFiles), the dialog that proposes editions to group (ProposalDialog) and the
// one that picks a work (WorkPicker). Event thread only.
#include <QModelIndex>
#include <QPoint>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/store/search.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/dialogs.hpp"
#include "ui/localized.hpp"

class QTreeView;
class QStandardItemModel;
class QListWidget;
class QCheckBox;

namespace ombrelis::ui {

// A format: the upper-case extension, or the message "sans_extension".
struct FormatCount {
    Text format;
    std::int64_t count = 0;
};
// The members' formats with their counts, sorted by format name (a message counts as its French
// text).
std::vector<FormatCount> format_counts(const std::vector<ResultRow>& members);
// "PDF" for one file, "EPUB ×2" for two.
Text format_label(const Text& format, std::int64_t count);
// The labels of a work's formats joined by " · " (the extension cell of a work row).
Text formats_text(const std::vector<ResultRow>& members);

// A labelled frame holding a short table of files: name, format, state, path.
class FormatFiles final : public LabelFrame {
    Q_OBJECT
public:
    using StateText = std::function<Text(const ResultRow&)>;
    // Shows the file's menu: the table, the row and the request (right button over a cell,
    // Shift+F10 or the Menu key on the focused line).
    using MenuCallback = std::function<void(QTreeView*, const ResultRow&, const ContextRequest&)>;

    FormatFiles(QWidget* parent, StateText state, MenuCallback menu, std::function<void()> close = {});

    // Shows the rows under the caption; nothing changes (selection and scroll kept) when the
    // rows, their states and the caption are those already shown.
    void show(const std::vector<ResultRow>& rows, const Text& caption = msg("formats_et_emplacements"));

    QTreeView* table = nullptr;
    QPushButton* close_button = nullptr;
    const std::vector<ResultRow>& rows() const { return rows_; }

private:
    StateText state_;
    MenuCallback menu_;
    QStandardItemModel* model_ = nullptr;
    std::vector<ResultRow> rows_;
    std::vector<std::string> states_;
    std::string caption_;
    bool shown_ = false;
};

// Proposes the candidate editions of a book, each ticked; `result` holds the ticked rows
// (QVariant of their indexes in the candidates) after validation, nothing when cancelled.
class ProposalDialog final : public Dialog {
    Q_OBJECT
public:
    ProposalDialog(QWidget* parent, std::string title, std::vector<ResultRow> candidates);
    // The ticked rows once validated.
    std::optional<std::vector<ResultRow>> chosen;
    std::vector<QCheckBox*> boxes;

protected:
    QWidget* body(QWidget* frame) override;
    bool validate() override;

private:
    std::string title_;
    std::vector<ResultRow> candidates_;
};

// A work as the picker lists it.
struct WorkChoice {
    std::int64_t id = 0;
    std::string title;
    std::int64_t members = 0;
};

// Picks one work; `result` holds its id once validated.
class WorkPicker final : public Dialog {
    Q_OBJECT
public:
    WorkPicker(QWidget* parent, std::vector<WorkChoice> works, const Text& title);
    std::optional<std::int64_t> chosen;
    QListWidget* list = nullptr;

protected:
    QWidget* body(QWidget* frame) override;
    bool validate() override;

private:
    std::vector<WorkChoice> works_;
    Text title_;
};

}  // namespace ombrelis::ui
