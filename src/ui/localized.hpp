#pragma once
// Widgets that keep the Message each of their texts came from and render it again, in place,
// when the interface language changes: no widget is rebuilt, no selection or scroll position is
// lost. Event thread only.
//
// One `Locale` per application holds the interface language and a weak registry of everything
// to repaint. Registration never keeps an object alive, and a repaint never touches a destroyed
// one (entries are guarded by QPointer and dropped when their object is destroyed).
//
// Any other widget that shows a text renders it through `tr` at the moment it is set. Note: inside
// a QObject subclass, write `ui::tr(...)` and `ui::locale(...)`, since unqualified names find
// QObject::tr and QWidget::locale.
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTextEdit>
#include <QTranslator>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/messages.hpp"

class QLineEdit;

namespace ombrelis::ui {

// A text given to a widget: a Message (follows the language) or plain text (shown as it is).
class Text {
public:
    Text() : v_(std::string()) {}
    Text(const Message& message) : v_(message) {}
    Text(std::string text) : v_(std::move(text)) {}
    Text(std::string_view text) : v_(std::string(text)) {}
    Text(const char* text) : v_(std::string(text)) {}
    Text(const QString& text) : v_(text.toStdString()) {}
    Text(const std::variant<Message, std::string>& failure_text);

    const Message* message() const { return std::get_if<Message>(&v_); }
    bool is_message() const { return message() != nullptr; }
    // The text in a language (plain text comes back unchanged).
    std::string render(std::string_view language) const;
    // The reference rendering: the French text of a Message, or the plain text.
    std::string reference() const;
    // The text as a message field or part.
    Value value() const;

private:
    std::variant<std::string, Message> v_;
};

// The interface language of the application, and the registry of what follows it.
class Locale final : public QObject {
    Q_OBJECT
public:
    explicit Locale(QObject* parent);

    // "fr", "en" or "es"; "fr" at first.
    const std::string& code() const { return code_; }
    // Normalises the code (anything unknown is French), stores it and repaints everything
    // registered, even when the code did not change.
    void change(std::string_view code);

    // Registers a repaint operation guarded by an object: it runs on every change while the
    // object lives, and is forgotten when the object is destroyed. Registering the same object
    // again adds a second operation.
    void watch(QObject* object, std::function<void()> translate);
    // Forgets every operation registered with the object.
    void forget(const QObject* object);
    // forget() on the application's holder, if there still is one (safe during shutdown).
    static void release(const QObject* object);
    // Number of live registrations (dead ones are not counted).
    std::size_t registered() const;

    // Whether Qt's own texts (file dialogs, standard context menus) are in the current language:
    // true in English, and in French and Spanish once Qt's catalogue for it was found.
    bool qt_texts_translated() const { return qt_translated_; }
    // Folders searched, in order, for Qt's catalogues (qtbase_<code>.qm): "translations" beside
    // the program, then Qt's own translations folder.
    static QStringList qt_catalogue_folders();

Q_SIGNALS:
    // After every change, once all registered objects have been repainted.
    void changed(const QString& code);

private:
    void load_qt_texts();
    struct Entry {
        QPointer<QObject> object;
        const QObject* key;
        std::function<void()> translate;
    };
    std::string code_ = "fr";
    std::vector<Entry> entries_;
    QTranslator* qt_texts_ = nullptr;
    bool qt_translated_ = false;
};

// The language holder of the application (made on first use; the widget only names the
// application, there is one holder per process).
Locale& locale(const QWidget* widget = nullptr);

// A value rendered in the application's current language.
QString tr(const QWidget* widget, const Text& value);
QString tr(const QWidget* widget, const Message& value);
QString tr(const QWidget* widget, const Value& value);
// Plain text comes back unchanged.
QString tr(const QWidget* widget, const std::string& value);
QString tr(const QWidget* widget, const QString& value);
QString tr(const QWidget* widget, const char* value);

QString to_qt(const std::string& utf8);

// Gives the widget an accessible name (what a screen reader announces) that follows the
// interface language.
void set_accessible_name(QWidget* widget, const Text& name);

// The remembered-text mechanism of the simple widgets: only the text is watched; everything
// else (style, font, images, buddies) is set on the widget as usual. `set_text` with a Message
// remembers it and shows its rendering; with plain text it forgets any remembered Message, so
// the widget is never repainted over a plain text. Setting the text through the Qt setter
// directly bypasses the memory: use set_text.
template <typename Base>
class TextOptions : public Base {
public:
    explicit TextOptions(QWidget* parent, const Text& text = {}) : Base(parent) {
        // File names and messages are never markup.
        if constexpr (std::is_base_of_v<QLabel, Base>) this->setTextFormat(Qt::PlainText);
        ui::locale(parent).watch(this, [this] { translate(); });
        set_text(text);
    }
    ~TextOptions() override { Locale::release(this); }

    void set_text(const Text& text) {
        if (text.is_message())
            source_ = text;
        else
            source_.reset();
        show(ui::tr(this, text));
    }
    // The remembered Message, if any.
    const Message* source() const { return source_ ? source_->message() : nullptr; }
    void translate() {
        if (source_) show(ui::tr(this, *source_));
    }

private:
    void show(const QString& text);
    std::optional<Text> source_;
};

template <>
inline void TextOptions<QGroupBox>::show(const QString& text) {
    this->setTitle(text);
}
template <typename Base>
void TextOptions<Base>::show(const QString& text) {
    this->setText(text);
}

using Label = TextOptions<QLabel>;

// A label wrapped at a fixed width whose minimum height is what its text needs at that width, in
// the current language and font: a layout can then never squeeze it under its neighbours.
class WrapLabel final : public Label {
public:
    WrapLabel(QWidget* parent, const Text& text, int wrap_width);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};
using Button = TextOptions<QPushButton>;
// A check box; setTristate(true) gives it the third state.
using Checkbutton = TextOptions<QCheckBox>;
// A labelled frame: the caption is the group box's title.
using LabelFrame = TextOptions<QGroupBox>;

// A text variable: a Message or plain text, read as its rendering; labels and entries bound to
// it show the rendering and follow the language. Owned by its parent.
class TextVar final : public QObject {
    Q_OBJECT
public:
    explicit TextVar(QObject* parent, const Text& value = {});
    ~TextVar() override;

    void set(const Text& value);
    // The rendered text.
    const QString& get() const { return text_; }
    const Text& value() const { return value_; }
    void translate();
    // Shows the variable in the widget from now on (until either is destroyed).
    void bind(QLabel* label);
    void bind(QLineEdit* entry);

Q_SIGNALS:
    void changed(const QString& text);

private:
    Text value_;
    QString text_;
};

// What an item of a Treeview shows: `text` in the tree column (column 0), `values` in the
// following columns. Either may be left out.
struct ItemOptions {
    std::optional<Text> text;
    std::optional<std::vector<Value>> values;
};

// A tree view with columns whose headings and items may hold Messages. Column 0 is the tree
// column ("#0"); the data columns follow in the order given. Items are QTreeWidgetItem pointers.
// Only texts set through heading, item and insert are remembered; a cell changed any other way
// is overwritten by the remembered values at the next language change. The remembered sources of
// an item live in the item itself, so deleting an item in any way forgets them.
class Treeview final : public QTreeWidget {
    Q_OBJECT
public:
    // `columns`: identifiers of the data columns; headings start empty.
    Treeview(QWidget* parent, std::vector<std::string> columns = {});
    ~Treeview() override;

    // Index of a column identifier ("#0" is the tree column); -1 when unknown.
    int column_index(std::string_view column) const;
    const std::vector<std::string>& columns() const { return columns_; }

    // Sets a column heading (remembered) and returns its shown text.
    QString heading(std::string_view column, const Text& text);
    QString heading(std::string_view column) const;
    // Sets an item's text and/or values; a later text keeps the remembered values and the other
    // way round.
    void item(QTreeWidgetItem* item, const ItemOptions& options);
    // Creates an item under the parent (null: top level) at the position (-1: at the end).
    QTreeWidgetItem* insert(QTreeWidgetItem* parent, int position, const ItemOptions& options);
    // Deletes the items with their descendants.
    void delete_items(const std::vector<QTreeWidgetItem*>& items);
    // Whether the item holds remembered sources.
    static bool remembers(const QTreeWidgetItem* item);
    void translate();

private:
    void show(QTreeWidgetItem* item, const ItemOptions& options);
    std::vector<std::string> columns_;
    std::map<int, Text> headings_;
};

// A read-only multi-line text holding one value (Message or plain text); a language change
// renders it again and keeps the relative scroll position. Colours are the field colours.
class ReadOnlyText final : public QTextEdit {
    Q_OBJECT
public:
    // `width_chars`/`height_lines` give the preferred size (0: the widget's default).
    ReadOnlyText(QWidget* parent, const Text& value, int width_chars = 0, int height_lines = 0);
    ~ReadOnlyText() override;
    void set_value(const Text& value);
    const Text& value() const { return value_; }
    void translate();
    QSize sizeHint() const override;

private:
    Text value_;
    int width_chars_;
    int height_lines_;
};

// The platform's file dialogs.
enum class FileDialogKind { folder, open, save };

struct FileType {
    Text label;
    QString patterns;  // space-separated, e.g. "*.sqlite3 *.db"
};

struct FileDialogOptions {
    std::optional<Text> title;
    std::vector<FileType> filetypes;
    QString initial_dir;
    QString initial_file;
    // Save dialogs: added to a chosen name that has no extension; whether the dialog itself
    // asks before an existing file is chosen.
    QString default_suffix;
    bool confirm_overwrite = true;
};

// The options as the dialog receives them: title and type labels rendered.
struct RenderedFileDialog {
    FileDialogKind kind;
    QString title;
    // Qt name filters, "Label (patterns)"; empty when no file types were given.
    QStringList filters;
    QString initial_dir;
    QString initial_file;
};

// Shows the dialog over the parent; returns the chosen path, or empty text when cancelled.
// Without an initial folder the dialog opens in the user's home, never in the process's working
// folder.
QString file_dialog(FileDialogKind kind, QWidget* parent, const FileDialogOptions& options = {});

namespace testing {
// Replaces the platform dialog for this application: the function receives what the dialog
// would have shown and returns the answer. An empty function restores the platform dialog.
void set_file_dialog_answerer(std::function<QString(const RenderedFileDialog&)> answerer);
}  // namespace testing

}  // namespace ombrelis::ui
