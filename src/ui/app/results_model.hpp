#pragma once
// The item model of one page of results: top-level rows (files, or works in the books library
// when grouping) and, under a work, its member files. The cell texts are made once when the page
// is set; messages among them (states, badges, format names) are rendered at display time, so a
// language change repaints without a new search. Event thread only.
#include <QAbstractItemModel>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/store/search.hpp"
#include "ui/localized.hpp"

namespace ombrelis::ui {

// The result table's columns: the expander column, the seven displayed columns, and the path.
enum ResultColumn : int {
    COLUMN_TREE = 0,
    COLUMN_NAME,
    COLUMN_COLLECTIONS,
    COLUMN_EXTENSION,
    COLUMN_SIZE,
    COLUMN_MODIFIED,
    COLUMN_DETECTED,
    COLUMN_STATE,
    COLUMN_PATH,
    RESULT_COLUMNS
};

// What identifies a row across searches: a work by its id, a file by its location.
struct WorkKey {
    std::int64_t id = 0;
    friend auto operator<=>(const WorkKey&, const WorkKey&) = default;
};
using ResultKey = std::variant<WorkKey, FileLocation>;

class ResultsModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    // The cell texts of a row, for the columns from COLUMN_NAME on.
    using CellTexts = std::function<std::vector<Value>(const ResultRow&)>;

    explicit ResultsModel(QObject* parent);

    // Replaces the page.
    void set_page(std::vector<ResultRow> rows, const CellTexts& texts);
    // The heading of each column (COLUMN_TREE has none).
    void set_headings(std::vector<Text> headings);

    std::size_t top_level_count() const { return rows_.size(); }
    const std::vector<ResultRow>& page() const { return rows_; }
    // The row of an index (a top-level row or a member), or null.
    const ResultRow* row(const QModelIndex& index) const;
    // Whether the index is a member of a work.
    static bool is_member(const QModelIndex& index) { return index.isValid() && index.internalId() != 0; }
    static ResultKey key(const ResultRow& row);
    // The row index (column 0) of a key on the page, or an invalid index.
    QModelIndex find(const ResultKey& key) const;
    void retranslate();

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<ResultRow> rows_;
    // Texts of each top-level row, and of each member, by column from COLUMN_NAME.
    std::vector<std::vector<Value>> texts_;
    std::vector<std::vector<std::vector<Value>>> member_texts_;
    std::vector<Text> headings_;
};

}  // namespace ombrelis::ui
