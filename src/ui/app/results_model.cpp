/*
 * A two-level Qt item model for one page of results: top-level rows, each of which may have member
 * rows beneath it. set_page swaps the rows inside a model reset and computes the cell values once
 * for every row and member through the CellTexts callback; data then reads those cached values and
 * translates them on each call. An index's internalId records its parent: 0 for a top-level row,
 * and the parent's row + 1 for a member. find locates a row again by its ResultKey, and
 * retranslate signals every cell and heading so that the views repaint them in the current
 * language.
 */
#include "ui/app/results_model.hpp"

namespace ombrelis::ui {

ResultsModel::ResultsModel(QObject* parent) : QAbstractItemModel(parent) {
    // Headings always have RESULT_COLUMNS entries, so headerData can index any valid section.
    headings_.resize(RESULT_COLUMNS);
}

// texts_ and member_texts_ follow rows_ index for index; they are rebuilt inside the reset, so
// views never see the rows and the texts out of step.
void ResultsModel::set_page(std::vector<ResultRow> rows, const CellTexts& texts) {
    beginResetModel();
    rows_ = std::move(rows);
    texts_.clear();
    member_texts_.clear();
    for (const ResultRow& row : rows_) {
        texts_.push_back(texts(row));
        std::vector<std::vector<Value>> members;
        for (const ResultRow& member : row.members) members.push_back(texts(member));
        member_texts_.push_back(std::move(members));
    }
    endResetModel();
}

void ResultsModel::set_headings(std::vector<Text> headings) {
    // Missing headings are padded with default Text, and extra ones are dropped.
    headings.resize(RESULT_COLUMNS);
    headings_ = std::move(headings);
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, RESULT_COLUMNS - 1);
}

// internalId: 0 for a top-level row, the work's row + 1 for a member.
QModelIndex ResultsModel::index(int row, int column, const QModelIndex& parent) const {
    if (column < 0 || column >= RESULT_COLUMNS || row < 0) return {};
    if (!parent.isValid()) return row < int(rows_.size()) ? createIndex(row, column, quintptr(0)) : QModelIndex();
    // Members have no children: the tree has only two levels.
    if (is_member(parent) || parent.row() >= int(rows_.size())) return {};
    if (row >= int(rows_[std::size_t(parent.row())].members.size())) return {};
    // Example: member 3 of the work at row 5 gets internalId 6, and parent() recovers row 5 from
    // it.
    return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex ResultsModel::parent(const QModelIndex& child) const {
    if (!is_member(child)) return {};
    return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(rows_.size());
    // Only column 0 of a work has children, as tree views ask.
    if (parent.column() != 0 || is_member(parent)) return 0;
    return int(rows_[std::size_t(parent.row())].members.size());
}

int ResultsModel::columnCount(const QModelIndex&) const { return RESULT_COLUMNS; }

const ResultRow* ResultsModel::row(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    if (!is_member(index)) return &rows_[std::size_t(index.row())];
    return &rows_[std::size_t(index.internalId() - 1)].members[std::size_t(index.row())];
}

ResultKey ResultsModel::key(const ResultRow& row) {
    // A work with an id is matched by that id; any other row is matched by its location.
    if (row.is_work() && row.work_id) return WorkKey{*row.work_id};
    return row.location();
}

// A linear scan, where each top-level row is checked before its members; the first match is
// returned, at column 0.
QModelIndex ResultsModel::find(const ResultKey& wanted) const {
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        if (key(rows_[r]) == wanted) return index(int(r), 0);
        const auto& members = rows_[r].members;
        for (std::size_t m = 0; m < members.size(); ++m)
            if (key(members[m]) == wanted) return index(int(m), 0, index(int(r), 0));
    }
    return {};
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() == COLUMN_TREE) return {};
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::ToolTipRole) return {};
    const std::vector<Value>& texts =
        is_member(index) ? member_texts_[std::size_t(index.internalId() - 1)][std::size_t(index.row())]
                         : texts_[std::size_t(index.row())];
    // Cell values start at COLUMN_NAME. A column below it wraps to a huge size_t and, like a
    // column past the values, yields nothing.
    std::size_t at = std::size_t(index.column() - COLUMN_NAME);
    if (at >= texts.size()) return {};
    // Translated at each call, so retranslate only has to signal the change.
    QString text = ui::tr(nullptr, texts[at]);
    // The whole text of a narrow cell is one hover away.
    if (role == Qt::ToolTipRole && text.isEmpty()) return {};
    return text;
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= RESULT_COLUMNS) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return ui::tr(nullptr, headings_[std::size_t(section)]);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

Qt::ItemFlags ResultsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void ResultsModel::retranslate() {
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, RESULT_COLUMNS - 1);
    // This range covers only the top-level rows; members are signalled per work below.
    if (!rows_.empty()) Q_EMIT dataChanged(index(0, 0), index(int(rows_.size()) - 1, RESULT_COLUMNS - 1));
    // Members repaint with their work.
    for (std::size_t r = 0; r < rows_.size(); ++r)
        if (!rows_[r].members.empty()) {
            QModelIndex work = index(int(r), 0);
            Q_EMIT dataChanged(index(0, 0, work), index(int(rows_[r].members.size()) - 1, RESULT_COLUMNS - 1, work));
        }
}

}  // namespace ombrelis::ui
