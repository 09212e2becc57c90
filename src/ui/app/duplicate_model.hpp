#pragma once
// The item model of the duplicate window's table: one top-level line per group of identical
// files, and under it one line per copy. Group captions and headings are Messages rendered at
// display time, so a language change repaints in place. Event thread only.
#include <QAbstractItemModel>
#include <QFont>

#include <functional>
#include <vector>

#include "core/duplicates/duplicates.hpp"
#include "ui/localized.hpp"

namespace ombrelis::ui {

enum DuplicateColumn : int { DUPLICATE_TREE = 0, DUPLICATE_PATH, DUPLICATE_SIZE, DUPLICATE_COLLECTIONS, DUPLICATE_COLUMNS };

class DuplicateModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    // `group_font` gives the font of group lines as currently sized.
    DuplicateModel(QObject* parent, std::function<QFont()> group_font);

    void set_groups(std::vector<std::vector<Copy>> groups);
    const std::vector<std::vector<Copy>>& groups() const { return groups_; }
    // The copy of a copy line, or null (a group line, an invalid index).
    const Copy* copy(const QModelIndex& index) const;
    static bool is_copy(const QModelIndex& index) { return index.isValid() && index.internalId() != 0; }
    // The copy of a copy line as a result row (what the row menu acts on), or null.
    const ResultRow* result_row(const QModelIndex& index) const;
    // The caption of a group line.
    static Message caption(const std::vector<Copy>& group);
    // Repaints captions, headings and fonts after a language or text-size change.
    void retranslate();

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<std::vector<Copy>> groups_;
    std::vector<std::vector<ResultRow>> rows_;
    std::function<QFont()> group_font_;
};

}  // namespace ombrelis::ui
