#pragma once
// The details side pane of the results list: the selected result's title, its metadata lines,
// the full path in a read-only field that can be selected and copied, and for books the cover
// with a line saying where it came from. The cover is asked for 90 ms after the selection stops
// moving; one load runs at a time and only the newest request waits behind it. Event thread only.
#include <QScrollArea>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/store/search.hpp"
#include "ui/cover_loading.hpp"
#include "ui/localized.hpp"

class QLabel;
class QLineEdit;
class QTimer;
class QVBoxLayout;

namespace ombrelis::ui {

inline constexpr int DETAIL_COVER_DELAY_MS = 90;
// The cover's box in a narrow pane; a wider pane gives it its width, in the same proportions, up to
// four times as large.
inline constexpr Box DETAIL_COVER_BOX{215, 245};
inline constexpr int DETAIL_COVER_MAX_SCALE = 4;

// Gives the words of a wrapping label that are wider than `width` a break opportunity between
// their characters, so that a long name without spaces wraps instead of running out of sight.
// Run again after the text, the font or the width changed; the text reads the same.
void break_long_words(QLabel* label, int width);

class DetailPane final : public QScrollArea {
    Q_OBJECT
public:
    DetailPane(QWidget* parent, CoverSource covers);
    ~DetailPane() override;

    // Shows a result (or nothing): `metadata` are the window's own lines, `state` the file's
    // state text; a cover is loaded only when `cover` is set.
    void show(const ResultRow* row, const std::vector<Text>& metadata, const Text& state, bool cover, bool work);
    // Forgets what is shown and any cover work.
    void forget();

    QWidget* panel = nullptr;
    QVBoxLayout* panel_layout = nullptr;
    Label* title = nullptr;
    Label* metadata = nullptr;
    Label* path_caption = nullptr;
    QLineEdit* path_entry = nullptr;
    QLabel* cover = nullptr;
    Label* cover_status = nullptr;
    CoverLoading* loading = nullptr;

    // The cover shown, at the size shown, or a null image.
    QImage photo() const;
    // The box the cover is fitted into at the pane's present width.
    ombrelis::Box cover_box() const;
    bool waiting() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Request {
        std::uint64_t generation;
        ResultRow row;
    };
    using Key = std::tuple<std::string, std::string, std::int64_t, std::string, bool>;
    void clear_cover();
    void start_cover();
    void arrived(CoverReply reply);
    void wrap();
    void fit_cover();

    std::optional<Key> key_;
    std::uint64_t generation_ = 0;
    QTimer* debounce_ = nullptr;
    std::optional<Request> delayed_;
    std::optional<Request> pending_;
    // The cover as loaded, for the row and in the box it was asked with; what is shown is fitted
    // to the pane from it, and a pane grown past that box asks for it again in the larger box.
    QPixmap picture_;
    std::optional<ResultRow> cover_row_;
    ombrelis::Box loaded_box_;
};

}  // namespace ombrelis::ui
