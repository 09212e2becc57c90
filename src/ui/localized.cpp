/*
 * Provides the program's localization layer for widgets: one Locale object, kept as a named direct
 * child of qApp, holds callbacks that are re-run whenever change() sets a new language. Text wraps
 * either a Message, rendered per language, or a fixed string, and the tr overloads render every
 * kind of value with the current code. TextVar, Treeview, ReadOnlyText and set_accessible_name
 * register with the Locale and store their source Text, so that a change of language redraws them
 * from it; Treeview keeps each item's sources inside the item. file_dialog renders its options,
 * hands them to a test answerer when one is installed, and otherwise runs a QFileDialog with
 * FileDialogFit attached.
 */
#include "ui/localized.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeView>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "ui/night.hpp"

namespace ombrelis::ui {
namespace {

// Object names under which the Locale and the test seam are found among qApp's direct children.
const char* const LOCALE_NAME = "ombrelis_locale";
const char* const FILE_DIALOG_SEAM_NAME = "ombrelis_file_dialog_seam";

// Remembered sources of a tree item, stored in the item under a private role so that they go
// away with the item however it is deleted.
constexpr int SOURCES_ROLE = Qt::UserRole + 0x4e49;

// An unset field means that part of the item was never given a source, and translate() leaves it
// as it is.
struct ItemSources {
    std::optional<Text> text;
    std::optional<std::vector<Value>> values;
};
using SourcesPtr = std::shared_ptr<const ItemSources>;

// An item with no stored sources yields a null pointer.
SourcesPtr sources_of(const QTreeWidgetItem* item) {
    QVariant v = item->data(0, SOURCES_ROLE);
    return v.isValid() ? v.value<SourcesPtr>() : SourcesPtr();
}

class FileDialogSeam final : public QObject {
public:
    explicit FileDialogSeam(QObject* parent) : QObject(parent) {
        setObjectName(QString::fromLatin1(FILE_DIALOG_SEAM_NAME));
    }
    std::function<QString(const RenderedFileDialog&)> answerer;
};

// Lookups pass create=false, so without a prior call to the testing setter no seam exists and
// file_dialog opens a real dialog.
FileDialogSeam* file_dialog_seam(bool create) {
    auto seam = qApp->findChild<FileDialogSeam*>(QString::fromLatin1(FILE_DIALOG_SEAM_NAME),
                                                 Qt::FindDirectChildrenOnly);
    if (!seam && create) seam = new FileDialogSeam(qApp);
    return seam;
}

// Qt's own file dialog (used where the platform offers none) opens at one size whatever the
// font, with its columns sized from sample texts and its columns and places pane as the last use
// left them, at whatever text size that was: at a large text size its column titles, places and
// file types are cut. When it is shown, this sizes the columns and the places pane for the
// current font, grows the dialog to hold them, within the screen, and keeps it centred where it
// was placed. A native dialog has none of these widgets and is left as it is.
class FileDialogFit final : public QObject {
public:
    // Lives on file_dialog's stack for the length of exec(), so the dialog reference stays valid
    // while the filter runs.
    explicit FileDialogFit(QFileDialog& dialog) : dialog_(dialog) { dialog.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Every child has its geometry by then, and the window is not on the screen yet.
        if (watched == &dialog_ && event->type() == QEvent::Show && !done_) {
            done_ = true;
            fit();
        }
        // Always returns false, so the Show event still reaches the dialog.
        return false;
    }

private:
    template <typename W>
    W* part(const char* name) const {
        // These object names exist only in Qt's widget-based dialog; a native dialog returns null
        // here, and fit() then gives up.
        return dialog_.findChild<W*>(QString::fromLatin1(name));
    }

    // Each column as wide as its title, the size and date columns as their widest values as the
    // file system model writes them (in the system's locale), the names column as Qt makes it.
    static void size_columns(QTreeView* tree) {
        QHeaderView* header = tree->header();
        QFontMetrics text(tree->font());
        int margins = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1) + 4;
        const QLocale system = QLocale::system();
        // Sample texts for the name, size and date columns, with the last two formatted by the
        // system locale as the model would show them. Any other column keeps its own size hint.
        const std::map<int, QString> samples = {
            {0, QString(26, QLatin1Char('w'))},
            {1, system.formattedDataSize(qint64(1023) * 1024 * 1024 * 1024 + qint64(1000) * 1024 * 1024)},
            {3, system.toString(QDateTime(QDate(2028, 12, 28), QTime(22, 58)), QLocale::ShortFormat)},
        };
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i)) continue;
            int wanted = header->sectionSizeHint(i);
            if (auto sample = samples.find(i); sample != samples.end())
                wanted = std::max(wanted, text.horizontalAdvance(sample->second) + margins);
            header->resizeSection(i, wanted);
        }
    }

    static int places_width(QListView* places) {
        int rows = places->model() ? places->model()->rowCount(places->rootIndex()) : 0;
        int height = 0;
        // Row heights are summed to find out whether the list will need a scroll bar.
        for (int r = 0; r < rows; ++r) height += std::max(0, places->sizeHintForRow(r));
        int width = places->sizeHintForColumn(0) + 2 * places->frameWidth();
        if (height > places->viewport()->height()) width += places->verticalScrollBar()->sizeHint().width();
        return width;
    }

    void fit() {
        auto* tree = part<QTreeView>("treeView");
        auto* places = part<QListView>("sidebar");
        auto* splitter = part<QSplitter>("splitter");
        auto* views = part<QStackedWidget>("stackedWidget");
        auto* types = part<QComboBox>("fileTypeCombo");
        // Every part is required; a splitter with fewer than two panes has nothing to rebalance.
        if (!tree || !places || !splitter || !views || splitter->count() < 2) return;

        QScreen* screen = dialog_.screen();
        QRect room = screen ? screen->availableGeometry() : QRect();
        size_columns(tree);
        int tree_width = tree->header()->length() + 2 * tree->frameWidth() + tree->verticalScrollBar()->sizeHint().width();
        // A place with a very long name is elided rather than taking the width of the files.
        int places_wanted = places_width(places);
        // Example: on a 1920-pixel-wide screen the places pane gets at most 480 pixels.
        if (room.isValid()) places_wanted = std::min(places_wanted, room.width() / 4);
        int places_now = splitter->sizes().value(0);
        // The views get what the places pane gives up, or give what it takes.
        int wider = std::max(0, tree_width - (views->width() + places_now - places_wanted));
        if (types && types->isVisibleTo(&dialog_)) wider = std::max(wider, types->sizeHint().width() - types->width());
        // Header, twelve rows, frames and a horizontal scroll bar: the height the file views
        // should have.
        int rows = tree->header()->sizeHint().height() + 12 * tree_row_height() + 2 * tree->frameWidth() +
                   tree->horizontalScrollBar()->sizeHint().height();
        int taller = std::max(0, rows - views->height());

        QSize size = dialog_.size() + QSize(wider, taller);
        // The grown size never exceeds the screen's available area.
        if (room.isValid()) size = size.boundedTo(room.size());
        if (size != dialog_.size()) {
            QPoint centre = dialog_.geometry().center();
            dialog_.resize(size);
            QRect placed(QPoint(), size);
            placed.moveCenter(centre);
            if (room.isValid()) {
                // After the dialog is re-centred on its old centre, it is pushed back inside the
                // available area, right and bottom first, then left and top.
                placed.moveRight(std::min(placed.right(), room.right()));
                placed.moveBottom(std::min(placed.bottom(), room.bottom()));
                placed.moveLeft(std::max(placed.left(), room.left()));
                placed.moveTop(std::max(placed.top(), room.top()));
            }
            dialog_.move(placed.topLeft());
        }
        QList<int> sizes = splitter->sizes();
        if (sizes.value(0) != places_wanted) {
            int total = 0;
            for (int s : sizes) total += s;
            int rest = std::max(0, total - places_wanted);
            // Example: sizes [150, 650] total 800; with 120 wanted they become [120, 680]. Any
            // further panes are set to 0.
            for (int i = 1; i < sizes.size(); ++i) sizes[i] = i == 1 ? rest : 0;
            sizes[0] = places_wanted;
            splitter->setSizes(sizes);
        }
        share_names_column(tree, views->width());
    }

    // On a screen too narrow for every column, the names column gives up its spare width (its
    // names are elided) so that the other columns stay whole and in sight.
    static void share_names_column(QTreeView* tree, int views_width) {
        QHeaderView* header = tree->header();
        if (header->count() < 2 || header->isSectionHidden(0)) return;
        int room = views_width - 2 * tree->frameWidth() - tree->verticalScrollBar()->sizeHint().width();
        // Example: room 600 and header length 750 give an excess of 150, so a 400-wide names
        // column shrinks to 250, unless its floor is larger.
        int excess = header->length() - room;
        if (excess <= 0) return;
        // Floor: the section's own hint, or sixteen average characters, whichever is wider.
        int least = std::max(header->sectionSizeHint(0), 16 * QFontMetrics(tree->font()).averageCharWidth());
        header->resizeSection(0, std::max(least, header->sectionSize(0) - excess));
    }

    QFileDialog& dialog_;
    bool done_ = false;
};

}  // namespace
}  // namespace ombrelis::ui

Q_DECLARE_METATYPE(ombrelis::ui::SourcesPtr)

namespace ombrelis::ui {

// Treats the string as UTF-8.
QString to_qt(const std::string& utf8) { return QString::fromStdString(utf8); }

void set_accessible_name(QWidget* widget, const Text& name) {
    // Captures the Text by value, so it can be rendered again on each later change of language.
    auto apply = [widget, name] { widget->setAccessibleName(ui::tr(widget, name)); };
    apply();
    ui::locale(widget).watch(widget, apply);
}

// --- Text ---

Text::Text(const std::variant<Message, std::string>& failure_text) {
    // Keeps the Message itself rather than a rendered string, so that render() can produce any
    // language later.
    if (auto m = std::get_if<Message>(&failure_text))
        v_ = *m;
    else
        v_ = std::get<std::string>(failure_text);
}

std::string Text::render(std::string_view language) const {
    if (auto m = message()) return ombrelis::render(*m, language);
    return std::get<std::string>(v_);
}

Value Text::value() const {
    if (auto m = message()) return Value(*m);
    return Value(std::get<std::string>(v_));
}

std::string Text::reference() const {
    // For a message, returns its french() form; a plain string is returned unchanged.
    if (auto m = message()) return m->french();
    return std::get<std::string>(v_);
}

// --- Locale ---

Locale::Locale(QObject* parent) : QObject(parent) {
    setObjectName(QString::fromLatin1(LOCALE_NAME));
    // Loads Qt's catalogue for the starting code, so Qt's own dialogs are translated from the
    // start.
    load_qt_texts();
}

QStringList Locale::qt_catalogue_folders() {
    // Searched in order: the translations folder beside the program first, then Qt's installed
    // translations.
    return {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

// Qt's own dialogs (the file dialogs above all) speak the interface language too.
void Locale::load_qt_texts() {
    // The previous catalogue is removed before a new one is tried, so two catalogues are never
    // installed together.
    if (qt_texts_) {
        QCoreApplication::removeTranslator(qt_texts_);
        delete qt_texts_;
        qt_texts_ = nullptr;
    }
    // English needs no catalogue and counts as translated. A failed load leaves qt_translated_
    // false, so the next change() tries again even when the code is the same.
    qt_translated_ = code_ == "en";
    if (qt_translated_) return;
    auto* translator = new QTranslator(this);
    for (const QString& folder : qt_catalogue_folders())
        if (translator->load(QStringLiteral("qtbase_") + QString::fromStdString(code_), folder)) {
            QCoreApplication::installTranslator(translator);
            qt_texts_ = translator;
            qt_translated_ = true;
            return;
        }
    delete translator;
}

void Locale::change(std::string_view code) {
    std::string previous = code_;
    code_ = language_code(code);
    // The callbacks below run even when the code is unchanged.
    if (code_ != previous || (!qt_translated_ && code_ != "en")) load_qt_texts();
    // A snapshot: repaints may create or destroy registered objects.
    std::vector<Entry> snapshot;
    snapshot.reserve(entries_.size());
    // Entries whose object has died are dropped first. The copy lets callbacks watch or forget
    // objects without disturbing the loop, and an object destroyed during the loop is skipped.
    std::erase_if(entries_, [](const Entry& e) { return e.object.isNull(); });
    snapshot = entries_;
    for (const Entry& entry : snapshot)
        if (!entry.object.isNull() && entry.translate) entry.translate();
    // Emitted after every callback has run, with the normalized code.
    Q_EMIT changed(QString::fromStdString(code_));
}

void Locale::watch(QObject* object, std::function<void()> translate) {
    bool known = false;
    // An object may register several callbacks; the destroyed connection is made only once per
    // object, and forget() then removes all of its entries.
    for (const Entry& e : entries_) known = known || e.key == object;
    // The raw pointer is kept as a key because the QPointer is already null by the time forget()
    // has to match the entry.
    entries_.push_back(Entry{QPointer<QObject>(object), object, std::move(translate)});
    if (!known) connect(object, &QObject::destroyed, this, [this, object] { forget(object); });
}

void Locale::forget(const QObject* object) {
    // Matches by address only; nothing is called through the pointer.
    std::erase_if(entries_, [object](const Entry& e) { return e.key == object; });
}

// Called from destructors, so the entries are removed while the derived object is still whole,
// before QObject's destroyed signal. Without qApp there is nothing to release.
void Locale::release(const QObject* object) {
    if (!qApp) return;
    if (auto holder = qApp->findChild<Locale*>(QString::fromLatin1(LOCALE_NAME), Qt::FindDirectChildrenOnly))
        holder->forget(object);
}

// Counts only entries whose object is still alive.
std::size_t Locale::registered() const {
    std::size_t n = 0;
    for (const Entry& e : entries_) n += e.object.isNull() ? 0 : 1;
    return n;
}

// The widget argument is unused: there is one Locale per application, created on first use.
Locale& locale(const QWidget*) {
    auto holder = qApp->findChild<Locale*>(QString::fromLatin1(LOCALE_NAME), Qt::FindDirectChildrenOnly);
    if (!holder) holder = new Locale(qApp);
    return *holder;
}

QString tr(const QWidget* widget, const Text& value) {
    return QString::fromStdString(value.render(locale(widget).code()));
}
QString tr(const QWidget* widget, const Message& value) {
    return QString::fromStdString(render(value, locale(widget).code()));
}
QString tr(const QWidget* widget, const Value& value) {
    return QString::fromStdString(value.text(locale(widget).code()));
}
// Plain strings are shown as given, whatever the language.
QString tr(const QWidget*, const std::string& value) { return QString::fromStdString(value); }
QString tr(const QWidget*, const QString& value) { return value; }
QString tr(const QWidget*, const char* value) { return QString::fromUtf8(value); }

// --- TextVar ---

TextVar::TextVar(QObject* parent, const Text& value) : QObject(parent), value_(value) {
    // The locale does not depend on a widget, so nullptr is enough here.
    text_ = ui::tr(nullptr, value_);
    ui::locale().watch(this, [this] { translate(); });
}

TextVar::~TextVar() { Locale::release(this); }

// Emits changed so that every bound label and line edit follows the new value.
void TextVar::set(const Text& value) {
    value_ = value;
    text_ = ui::tr(nullptr, value_);
    Q_EMIT changed(text_);
}

void TextVar::translate() {
    text_ = ui::tr(nullptr, value_);
    Q_EMIT changed(text_);
}

void TextVar::bind(QLabel* label) {
    // Plain text, so that markup in a translation is shown literally rather than interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setText(text_);
    // The connection ends when either side is destroyed, so a label may be deleted before the
    // TextVar.
    connect(this, &TextVar::changed, label, &QLabel::setText);
}

void TextVar::bind(QLineEdit* entry) {
    entry->setText(text_);
    connect(this, &TextVar::changed, entry, &QLineEdit::setText);
}

// --- Treeview ---

Treeview::Treeview(QWidget* parent, std::vector<std::string> columns)
    : QTreeWidget(parent), columns_(std::move(columns)) {
    // One extra column for the tree column "#0", which comes before the named ones. Example:
    // columns {"size", "date"} give 3 columns, and "date" is index 2.
    setColumnCount(int(columns_.size()) + 1);
    setHeaderLabels(QStringList());
    ui::locale(parent).watch(this, [this] { translate(); });
}

Treeview::~Treeview() { Locale::release(this); }

int Treeview::column_index(std::string_view column) const {
    if (column == "#0") return 0;
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i] == column) return int(i) + 1;
    return -1;
}

QString Treeview::heading(std::string_view column, const Text& text) {
    int index = column_index(column);
    // The heading Text is remembered, so translate() can render it again in a later language.
    if (index < 0) throw std::out_of_range("unknown column: " + std::string(column));
    headings_.insert_or_assign(index, text);
    QString shown = ui::tr(this, text);
    headerItem()->setText(index, shown);
    return shown;
}

QString Treeview::heading(std::string_view column) const {
    int index = column_index(column);
    // An unknown column gives an empty string rather than throwing.
    return index < 0 ? QString() : headerItem()->text(index);
}

void Treeview::show(QTreeWidgetItem* item, const ItemOptions& options) {
    if (options.text) item->setText(0, ui::tr(this, *options.text));
    if (options.values) {
        const auto& values = *options.values;
        // Values beyond the last column are ignored. Example: with 3 columns, only the first 2 of
        // 4 values are shown.
        for (std::size_t i = 0; i < values.size() && int(i) + 1 < columnCount(); ++i)
            item->setText(int(i) + 1, ui::tr(this, values[i]));
    }
}

void Treeview::item(QTreeWidgetItem* item, const ItemOptions& options) {
    if (!options.text && !options.values) return;
    auto merged = std::make_shared<ItemSources>();
    // Merges with what the item already had, so a call with only values keeps the earlier text.
    if (auto old = sources_of(item)) *merged = *old;
    if (options.text) merged->text = options.text;
    if (options.values) merged->values = options.values;
    // Stored inside the item, so the sources are deleted along with it.
    item->setData(0, SOURCES_ROLE, QVariant::fromValue(SourcesPtr(merged)));
    show(item, options);
}

QTreeWidgetItem* Treeview::insert(QTreeWidgetItem* parent, int position, const ItemOptions& options) {
    auto created = new QTreeWidgetItem();
    if (options.text || options.values) {
        auto sources = std::make_shared<ItemSources>(ItemSources{options.text, options.values});
        created->setData(0, SOURCES_ROLE, QVariant::fromValue(SourcesPtr(sources)));
    }
    show(created, options);
    int count = parent ? parent->childCount() : topLevelItemCount();
    // A negative position, or one past the end, appends. Example: with 3 children, position 5
    // inserts at 3.
    int at = position < 0 || position > count ? count : position;
    if (parent)
        parent->insertChild(at, created);
    else
        insertTopLevelItem(at, created);
    return created;
}

void Treeview::delete_items(const std::vector<QTreeWidgetItem*>& items) {
    // An item may be listed together with one of its ancestors: delete the outermost only.
    std::vector<QTreeWidgetItem*> outermost;
    for (QTreeWidgetItem* item : items) {
        bool inside = false;
        for (QTreeWidgetItem* other : items)
            for (QTreeWidgetItem* up = item->parent(); up && !inside; up = up->parent()) inside = up == other;
        if (!inside && std::find(outermost.begin(), outermost.end(), item) == outermost.end())
            outermost.push_back(item);
    }
    for (QTreeWidgetItem* item : outermost) delete item;
}

bool Treeview::remembers(const QTreeWidgetItem* item) { return bool(sources_of(item)); }

void Treeview::translate() {
    for (const auto& [index, text] : headings_) headerItem()->setText(index, ui::tr(this, text));
    // The iterator visits nested items too, so every remembered item is rendered again.
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        if (auto sources = sources_of(*it)) show(*it, ItemOptions{sources->text, sources->values});
}

// --- ReadOnlyText ---

ReadOnlyText::ReadOnlyText(QWidget* parent, const Text& value, int width_chars, int height_lines)
    : QTextEdit(parent), value_(value), width_chars_(width_chars), height_lines_(height_lines) {
    // Read-only but selectable, with Tab moving focus on instead of typing a tab.
    setReadOnly(true);
    setTabChangesFocus(true);
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // Word boundaries first; a word wider than the area (a long path) is broken rather than scrolled.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette p = palette();
    p.setColor(QPalette::Base, PANEL);
    p.setColor(QPalette::Text, TEXT);
    p.setColor(QPalette::Highlight, SELECTED);
    p.setColor(QPalette::HighlightedText, TEXT);
    setPalette(p);
    ui::locale(parent).watch(this, [this] { translate(); });
    setPlainText(ui::tr(this, value_));
}

ReadOnlyText::~ReadOnlyText() { Locale::release(this); }

void ReadOnlyText::set_value(const Text& value) {
    value_ = value;
    setPlainText(ui::tr(this, value_));
}

void ReadOnlyText::translate() {
    QScrollBar* bar = verticalScrollBar();
    // Example: minimum 0, maximum 300, page 100, value 150 give span 400 and fraction 0.375; if
    // the new maximum is 500, the span is 600 and the value becomes 225.
    double span = double(bar->maximum() - bar->minimum() + bar->pageStep());
    double fraction = span > 0 ? double(bar->value() - bar->minimum()) / span : 0.0;
    setPlainText(ui::tr(this, value_));
    // The scroll range follows the new layout only once it has been computed.
    document()->documentLayout()->documentSize();
    double new_span = double(bar->maximum() - bar->minimum() + bar->pageStep());
    bar->setValue(bar->minimum() + int(std::lround(fraction * new_span)));
}

QSize ReadOnlyText::sizeHint() const {
    QSize hint = QTextEdit::sizeHint();
    QFontMetrics metrics(font());
    int frame = 2 * frameWidth() + 2 * int(document()->documentMargin());
    // A count of 0 or less keeps QTextEdit's own hint for that direction. The width uses the
    // advance of '0' per character and leaves room for a vertical scroll bar.
    if (width_chars_ > 0)
        hint.setWidth(metrics.horizontalAdvance(QLatin1Char('0')) * width_chars_ + frame +
                      verticalScrollBar()->sizeHint().width());
    if (height_lines_ > 0) hint.setHeight(metrics.lineSpacing() * height_lines_ + frame);
    return hint;
}

// --- WrapLabel ---

WrapLabel::WrapLabel(QWidget* parent, const Text& text, int wrap_width) : Label(parent, text) {
    setWordWrap(true);
    setFixedWidth(wrap_width);
    // The width is fixed, and the height follows the wrapped text.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
}

QSize WrapLabel::sizeHint() const { return {width(), heightForWidth(width())}; }

// Same as sizeHint, so a layout cannot squeeze the label below its wrapped height.
QSize WrapLabel::minimumSizeHint() const { return sizeHint(); }

// --- file dialogs ---

QString file_dialog(FileDialogKind kind, QWidget* parent, const FileDialogOptions& options) {
    // The dialog's description is rendered first, so a test answerer and the real dialog see the
    // same title, filters and folders. With no initial folder, it uses the home folder.
    RenderedFileDialog shown{kind, options.title ? ui::tr(parent, *options.title) : QString(), {},
                             options.initial_dir.isEmpty() ? QDir::homePath() : options.initial_dir,
                             options.initial_file};
    for (const FileType& type : options.filetypes)
        shown.filters << QStringLiteral("%1 (%2)").arg(ui::tr(parent, type.label), type.patterns);

    // With an answerer installed, no dialog opens and its answer is returned as it stands.
    if (auto seam = file_dialog_seam(false); seam && seam->answerer) return seam->answerer(shown);

    QFileDialog dialog(parent, shown.title, shown.initial_dir, shown.filters.join(QStringLiteral(";;")));
    // After construction: Qt's dialog goes back to the folder it remembers from its last use.
    dialog.setDirectory(shown.initial_dir);
    switch (kind) {
    case FileDialogKind::folder:
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        break;
    case FileDialogKind::open:
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case FileDialogKind::save:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !options.confirm_overwrite);
        // Added by the dialog before it asks about an existing file, so that it asks about the
        // file that will be written.
        dialog.setDefaultSuffix(options.default_suffix);
        break;
    }
    if (!shown.initial_file.isEmpty()) dialog.selectFile(shown.initial_file);
    FileDialogFit fit(dialog);
    // A cancel returns an empty string.
    if (dialog.exec() != QDialog::Accepted) return QString();
    QString chosen = dialog.selectedFiles().value(0);
    if (kind == FileDialogKind::save && !chosen.isEmpty() && !options.default_suffix.isEmpty() &&
        QFileInfo(chosen).suffix().isEmpty())
        chosen += QLatin1Char('.') + options.default_suffix;
    return chosen;
}

namespace testing {
void set_file_dialog_answerer(std::function<QString(const RenderedFileDialog&)> answerer) {
    // Creates the seam if it is missing, so every later file_dialog call goes to this answerer.
    file_dialog_seam(true)->answerer = std::move(answerer);
}
}  // namespace testing

}  // namespace ombrelis::ui
