/*
 * Presents duplicate groups as a two-level Qt item model. Each top-level line is a group headed by
 * a translated caption giving its copy count and first name, and its children are the copies, one
 * per file. set_groups replaces the groups inside a model reset and builds a parallel table of
 * ResultRow values, so copy and result_row answer for the same index from the two tables. Captions
 * and headings are translated at each data call, and retranslate asks views to fetch them again.
 */
#include "ui/app/duplicate_model.hpp"

namespace ombrelis::ui {

namespace {

constexpr const char* HEADINGS[DUPLICATE_COLUMNS] = {"groupe_copie", "chemin_complet", "taille_o", "collections"};

}  // namespace

DuplicateModel::DuplicateModel(QObject* parent, std::function<QFont()> group_font)
    : QAbstractItemModel(parent), group_font_(std::move(group_font)) {}

// Both tables are rebuilt between beginResetModel and endResetModel, so views never read rows_ out
// of step with groups_.
void DuplicateModel::set_groups(std::vector<std::vector<Copy>> groups) {
    beginResetModel();
    groups_ = std::move(groups);
    rows_.clear();
    for (const auto& group : groups_) {
        rows_.emplace_back();
        for (const Copy& copy : group) {
            ResultRow row;
            row.name = copy.row.name;
            row.relative = copy.row.relative;
            row.volume_path = copy.row.volume_path;
            row.volume = copy.row.volume;
            row.root_relative = copy.row.root_relative;
            row.root_path = copy.row.root_path;
            row.collection_name = copy.row.collection_name;
            row.collection_names = copy.row.collection_names;
            row.full_path = copy.row.full_path;
            row.size = copy.size;
            rows_.back().push_back(std::move(row));
        }
    }
    endResetModel();
}

Message DuplicateModel::caption(const std::vector<Copy>& group) {
    return msg("duplicate_group",
               {{"count", std::int64_t(group.size())}, {"name", group.empty() ? std::string() : group.front().row.name}});
}

void DuplicateModel::retranslate() {
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, DUPLICATE_COLUMNS - 1);
    // Only top-level group lines carry translated text, so the range covers group rows alone; with
    // no groups there is no valid range to report.
    if (groups_.empty()) return;
    Q_EMIT dataChanged(index(0, 0), index(int(groups_.size()) - 1, DUPLICATE_COLUMNS - 1),
                       {Qt::DisplayRole, Qt::FontRole, Qt::AccessibleTextRole});
}

// internalId: 0 for a group line, the group's row + 1 for a copy line.
QModelIndex DuplicateModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= DUPLICATE_COLUMNS) return {};
    if (!parent.isValid()) return row < int(groups_.size()) ? createIndex(row, column, quintptr(0)) : QModelIndex();
    // Only a group line in column 0 has children, so the tree stops at two levels.
    if (is_copy(parent) || parent.column() != 0 || parent.row() >= int(groups_.size())) return {};
    if (row >= int(groups_[std::size_t(parent.row())].size())) return {};
    return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex DuplicateModel::parent(const QModelIndex& child) const {
    if (!is_copy(child)) return {};
    // A copy in group 2 has internalId 3, so its parent is rebuilt as group row 2, column 0.
    return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int DuplicateModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(groups_.size());
    if (parent.column() != 0 || is_copy(parent)) return 0;
    return int(groups_[std::size_t(parent.row())].size());
}

int DuplicateModel::columnCount(const QModelIndex&) const { return DUPLICATE_COLUMNS; }

const Copy* DuplicateModel::copy(const QModelIndex& index) const {
    if (!is_copy(index)) return nullptr;
    // internalId minus one selects the group and the index's row selects the copy; result_row
    // indexes rows_ the same way.
    return &groups_[std::size_t(index.internalId() - 1)][std::size_t(index.row())];
}

const ResultRow* DuplicateModel::result_row(const QModelIndex& index) const {
    if (!is_copy(index)) return nullptr;
    return &rows_[std::size_t(index.internalId() - 1)][std::size_t(index.row())];
}

QVariant DuplicateModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Copy* line = copy(index);
    // Only group lines take the group font, and only when a font function was given.
    if (role == Qt::FontRole) return line || !group_font_ ? QVariant() : QVariant(group_font_());
    if (role == Qt::TextAlignmentRole && index.column() == DUPLICATE_SIZE && line)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole) return {};
    // A group line shows its caption in the tree column and nothing in the others; tooltip and
    // accessible text repeat the display text.
    if (!line) return index.column() == DUPLICATE_TREE ? ui::tr(nullptr, caption(groups_[std::size_t(index.row())]))
                                                       : QVariant();
    switch (index.column()) {
    case DUPLICATE_TREE:
        return to_qt(line->row.name);
    case DUPLICATE_PATH:
        return to_qt(line->row.full_path);
    case DUPLICATE_SIZE:
        // The size is shown as a plain byte count, right-aligned on copy lines only.
        return QString::number(line->size);
    case DUPLICATE_COLLECTIONS:
        return to_qt(line->row.collection_names);
    default:
        return {};
    }
}

QVariant DuplicateModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= DUPLICATE_COLUMNS) return {};
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    return ui::tr(nullptr, msg(HEADINGS[section]));
}

Qt::ItemFlags DuplicateModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace ombrelis::ui
