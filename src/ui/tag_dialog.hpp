#pragma once
// The tag editor of several files at once, or of one work: every tag of the library with a
// three-state box (on all targets, on none, mixed and left alone), and new tags by name. Nothing
// is written here: "appliquer" hands the changes to the opener's callback, which writes them and
// answers whether it succeeded; the dialog closes only then. Event thread only.
#include <QCheckBox>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/store/classification.hpp"
#include "ui/dialogs.hpp"
#include "ui/localized.hpp"

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace ombrelis::ui {

// A tag row's box: a click sets "all" from "mixed" or "none", and "none" from "all", so the
// mixed state cannot be chosen again once left.
class TagCheck final : public QCheckBox {
    Q_OBJECT
public:
    // A long name is shown cut with "…" at the width the row gives it; the full name stays the
    // box's tooltip and accessible name.
    TagCheck(const QString& name, QWidget* parent);
    const QString& name() const { return name_; }

protected:
    void nextCheckState() override;
    // The whole width of the row answers a click, not only the box and its name.
    bool hitButton(const QPoint& point) const override;
    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();
    QString name_;
};

class TagDialog final : public NightWindow {
    Q_OBJECT
public:
    // Existing tag id, or the name of a tag made in this dialog.
    using Key = std::variant<std::int64_t, std::string>;
    // (changes of existing tags, new names checked at "appliquer") -> written.
    using ApplyCallback = std::function<bool(const TagChanges&, const std::vector<std::string>&)>;

    // `tags`: every tag of the library with the number of targets carrying it, in listing order.
    // Shows the dialog modally and returns at once; the result reaches the opener only through
    // `apply`.
    TagDialog(QWidget* parent, const std::vector<TagCount>& tags, std::int64_t count, ApplyCallback apply,
              std::optional<Text> subject = std::nullopt);

    struct Choice {
        Key key;
        TagCheck* box = nullptr;
        Label* state = nullptr;
        QWidget* row = nullptr;
        Qt::CheckState initial = Qt::Unchecked;
        std::int64_t carrying = 0;
    };
    // Rows in listing order, new tags last in creation order.
    std::vector<Choice> choices;
    // Folded names of every row.
    std::set<std::string> names;
    std::int64_t count = 1;

    QScrollArea* list = nullptr;
    QLineEdit* entry = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* apply_button = nullptr;
    QPushButton* cancel_button = nullptr;

    void add_choice(const Key& key, const std::string& name, std::int64_t carrying);
    // Scrolls the list the least needed to show the row.
    void reveal(QWidget* row);
    void add_tag();
    void apply();
    // The row of a key, or null.
    const Choice* choice(const Key& key) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh(const Choice& choice);

    ApplyCallback apply_;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rows_layout_ = nullptr;
};

}  // namespace ombrelis::ui
