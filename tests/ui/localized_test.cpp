// Localised widgets: repaint in place on a language change, forgetting rules, weak registry.
#include "ui/localized.hpp"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

#include "support/temp_dir.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {
namespace {

// Lines are numbered from 0 and end in real line breaks; this matches the text a widget shows for
// a "t_body" catalogue entry.
std::string long_text(const std::string& word, int lines) {
    std::string out;
    for (int i = 0; i < lines; ++i) out += word + " " + std::to_string(i) + "\n";
    return out;
}

// Writes French, English and Spanish catalogues once per suite. Each test starts and ends in
// French so that the language does not leak between tests.
class Localized : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ombrelis::testing::TempDir dir;
        // Quotes key and text without escaping, so callers must pass text already valid inside a
        // JSON string.
        auto entry = [](const std::string& key, const std::string& text) {
            return "\"" + key + "\": \"" + text + "\"";
        };
        auto write = [&](const char* lang, const std::string& hello, const std::string& name,
                         const std::string& body) {
            ombrelis::testing::write_file(
                dir / (std::string(lang) + ".json"),
                "{" + entry("t_hello", hello) + "," + entry("t_name", name) + "," + entry("t_body", body) + "}");
        };
        // The body escapes its line breaks for JSON.
        auto json_lines = [](const std::string& word, int lines) {
            std::string out;
            for (int i = 0; i < lines; ++i) out += word + " " + std::to_string(i) + "\\n";
            return out;
        };
        // The bodies have 200, 400 and 100 lines, so English is twice and Spanish half the French
        // length; the scroll test relies on this.
        write("fr", "Bonjour {who}", "nom", json_lines("ligne", 200));
        write("en", "Hello {who}", "name", json_lines("line", 400));
        write("es", "Hola {who}", "nombre", json_lines("linea", 100));
        load_catalogues(dir.path());
    }
    void SetUp() override { locale().change("fr"); }
    void TearDown() override { locale().change("fr"); }
    static Message hello() { return msg("t_hello", {{"who", "Ana"}}); }
    // Parent of the widgets the tests create with new, so they are deleted along with it.
    QWidget window;
};

TEST_F(Localized, LabelFollowsMessageUntilGivenPlainText) {
    auto label = new Label(&window, "plain");
    locale().change("en");
    EXPECT_EQ(label->text(), QStringLiteral("plain"));
    label->set_text(hello());
    EXPECT_EQ(label->text(), QStringLiteral("Hello Ana"));
    locale().change("es");
    EXPECT_EQ(label->text(), QStringLiteral("Hola Ana"));
    // Plain text ends the tie to the message: later changes leave it and source() becomes null.
    label->set_text(std::string("fixed"));
    locale().change("en");
    EXPECT_EQ(label->text(), QStringLiteral("fixed"));
    EXPECT_EQ(label->source(), nullptr);

    auto frame = new LabelFrame(&window, msg("t_name"));
    auto check = new Checkbutton(&window, msg("t_name"));
    auto button = new Button(&window, msg("t_name"));
    // Disabling the button must not disturb the message it repaints from.
    button->setEnabled(false);  // other options leave the remembered text alone
    locale().change("es");
    EXPECT_EQ(frame->title(), QStringLiteral("nombre"));
    EXPECT_EQ(check->text(), QStringLiteral("nombre"));
    EXPECT_EQ(button->text(), QStringLiteral("nombre"));
    // Unknown codes fall back to French.
    locale().change("de");
    EXPECT_EQ(locale().code(), "fr");
    EXPECT_EQ(button->text(), QStringLiteral("nom"));
    // tr renders a message in the current language and returns a plain string unchanged.
    EXPECT_EQ(tr(&window, hello()), QString::fromStdString(render(hello(), "fr")));
    EXPECT_EQ(tr(&window, std::string("as is")), QStringLiteral("as is"));
}

TEST_F(Localized, DestroyedWidgetsAreDroppedAndNeverTouched) {
    // registered() counts the watched widgets. Each of the four made under `parent` adds one and
    // is removed when `parent` is destroyed.
    const std::size_t before = locale().registered();
    auto kept = new Label(&window, hello());
    {
        auto parent = std::make_unique<QWidget>();
        new Label(parent.get(), hello());
        new Treeview(parent.get(), {"a"});
        new ReadOnlyText(parent.get(), hello());
        new TextVar(parent.get(), hello());
        EXPECT_EQ(locale().registered(), before + 5);
    }
    EXPECT_EQ(locale().registered(), before + 1);
    locale().change("en");
    EXPECT_EQ(kept->text(), QStringLiteral("Hello Ana"));

    // A watcher that destroys another watched widget mid-repaint: the victim is skipped.
    auto victim = new QLabel(&window);
    int victim_repaints = 0;
    QObject first;
    // `first` is watched before `victim`, so its callback runs first and deletes the victim. The
    // victim's own callback must then not run.
    locale().watch(&first, [&] { delete victim; });
    locale().watch(victim, [&] { ++victim_repaints; });
    locale().change("es");
    EXPECT_EQ(victim_repaints, 0);
}

TEST_F(Localized, TextVariableRendersAndFollows) {
    // The bound label receives the rendered text. After set(std::string) the text no longer
    // follows the language.
    TextVar var(&window, hello());
    QLabel label(&window);
    var.bind(&label);
    EXPECT_EQ(var.get(), QStringLiteral("Bonjour Ana"));
    locale().change("en");
    EXPECT_EQ(label.text(), QStringLiteral("Hello Ana"));
    var.set(std::string("done"));
    locale().change("es");
    EXPECT_EQ(label.text(), QStringLiteral("done"));
}

TEST_F(Localized, TreeviewRepaintsHeadingsAndItemsKeepingSelectionAndScroll) {
    // Besides the named columns there is the "#0" tree column. Item text goes to column 0, and
    // values fill columns 1 onward in order.
    auto tree = new Treeview(&window, {"size", "state"});
    tree->heading("#0", msg("t_name"));
    tree->heading("state", msg("t_name"));
    QTreeWidgetItem* first = nullptr;
    for (int i = 0; i < 100; ++i) {
        auto item = tree->insert(nullptr, -1, {hello(), std::vector<Value>{Value(i), Value(msg("t_name"))}});
        if (!first) first = item;
    }
    // An item inserted with nothing is not remembered, so its direct setText survives. The
    // remembered "plain" item is repainted over its direct setText.
    auto bare = tree->insert(nullptr, 0, {});
    auto plain = tree->insert(nullptr, -1, {Text("plain"), std::vector<Value>{Value("x")}});
    EXPECT_FALSE(Treeview::remembers(bare));
    EXPECT_TRUE(Treeview::remembers(plain));
    plain->setText(0, QStringLiteral("changed elsewhere"));
    bare->setText(0, QStringLiteral("bare"));

    window.resize(400, 200);
    tree->resize(400, 200);
    window.show();
    auto target = tree->topLevelItem(60);
    tree->setCurrentItem(target);
    tree->scrollToItem(target);
    // A hundred rows in 200 pixels must scroll for row 60 to be seen, so the position is above 0.
    const int scroll = tree->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);

    locale().change("en");
    EXPECT_EQ(tree->heading("#0"), QStringLiteral("name"));
    EXPECT_EQ(tree->heading("state"), QStringLiteral("name"));
    EXPECT_EQ(first->text(0), QStringLiteral("Hello Ana"));
    EXPECT_EQ(first->text(1), QStringLiteral("0"));
    EXPECT_EQ(first->text(2), QStringLiteral("name"));
    EXPECT_EQ(plain->text(0), QStringLiteral("plain"));
    EXPECT_EQ(bare->text(0), QStringLiteral("bare"));
    // Repainting keeps the current item, its selection and the scroll position.
    EXPECT_EQ(tree->currentItem(), target);
    EXPECT_TRUE(target->isSelected());
    EXPECT_EQ(tree->verticalScrollBar()->value(), scroll);

    // A later text keeps the remembered values.
    tree->item(first, {Text("renamed"), std::nullopt});
    locale().change("es");
    EXPECT_EQ(first->text(0), QStringLiteral("renamed"));
    EXPECT_EQ(first->text(2), QStringLiteral("nombre"));
}

TEST_F(Localized, DeletingAnItemForgetsItsDescendants) {
    auto tree = new Treeview(&window, {"v"});
    auto parent = tree->insert(nullptr, -1, {hello(), std::nullopt});
    auto child = tree->insert(parent, -1, {hello(), std::nullopt});
    tree->insert(child, -1, {hello(), std::nullopt});
    auto other = tree->insert(nullptr, -1, {hello(), std::nullopt});
    // The child is passed before its parent, and the grandchild is never named. The language
    // change afterwards must still touch none of them and leave the other item repainted.
    tree->delete_items({child, parent});
    EXPECT_EQ(tree->topLevelItemCount(), 1);
    locale().change("en");
    EXPECT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(other->text(0), QStringLiteral("Hello Ana"));
    // Items removed by plain Qt calls are forgotten as well.
    tree->clear();
    locale().change("es");
    EXPECT_EQ(tree->topLevelItemCount(), 0);
}

TEST_F(Localized, ReadOnlyTextKeepsItsRelativeScrollPosition) {
    auto text = new ReadOnlyText(&window, msg("t_body"), 40, 10);
    window.resize(400, 300);
    text->resize(400, 300);
    window.show();
    QScrollBar* bar = text->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue((bar->maximum() + bar->pageStep()) / 2);
    // The position is taken as the top of the view over the whole length (maximum plus one page),
    // so it stays comparable when the text grows or shrinks.
    auto fraction = [bar] {
        return double(bar->value()) / double(bar->maximum() + bar->pageStep());
    };
    const double before = fraction();
    const int before_max = bar->maximum();
    locale().change("en");  // twice as long
    EXPECT_GT(bar->maximum(), before_max);
    // In English the text is twice as long, so the maximum grows while the relative position stays
    // within 2 percent.
    EXPECT_NEAR(fraction(), before, 0.02);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->toPlainText().toStdString(), long_text("line", 400));
    locale().change("es");  // half as long
    EXPECT_NEAR(fraction(), before, 0.02);
}

TEST_F(Localized, ReadOnlyTextBreaksAWordLongerThanItsWidth) {
    // A path offers no break at its backslashes; it must not need scrolling sideways.
    const std::string path = "\\Users\\" + std::string(150, 'x') + "\\Carvenne\\catalogue.sqlite3";
    auto text = new ReadOnlyText(&window, long_text(path, 3), 40, 10);
    text->resize(text->sizeHint());
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(text->horizontalScrollBar()->maximum(), 0);
    EXPECT_LE(text->document()->idealWidth(), text->viewport()->width());
}

TEST_F(Localized, FileDialogRendersTitleAndTypeLabels) {
    std::optional<RenderedFileDialog> seen;
    // The answerer stands in for the real dialog. It records what file_dialog rendered and returns
    // the chosen path.
    testing::set_file_dialog_answerer([&](const RenderedFileDialog& shown) {
        seen = shown;
        return QStringLiteral("/chosen");
    });
    locale().change("en");
    FileDialogOptions options;
    options.title = hello();
    options.filetypes = {{msg("t_name"), QStringLiteral("*.a *.b")}, {Text("All"), QStringLiteral("*")}};
    EXPECT_EQ(file_dialog(FileDialogKind::save, &window, options), QStringLiteral("/chosen"));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->kind, FileDialogKind::save);
    EXPECT_EQ(seen->title, QStringLiteral("Hello Ana"));
    // Each filter is rendered as "label (patterns)", with message labels in the current language.
    EXPECT_EQ(seen->filters, (QStringList{QStringLiteral("name (*.a *.b)"), QStringLiteral("All (*)")}));

    testing::set_file_dialog_answerer([&](const RenderedFileDialog& shown) {
        seen = shown;
        return QString();
    });
    EXPECT_EQ(file_dialog(FileDialogKind::folder, &window), QString());
    EXPECT_TRUE(seen->title.isEmpty());
    EXPECT_TRUE(seen->filters.isEmpty());
    // Never the process's working folder: the home folder unless the caller names one.
    EXPECT_EQ(seen->initial_dir, QDir::homePath());
    options.initial_dir = QStringLiteral("/srv");
    file_dialog(FileDialogKind::open, &window, options);
    EXPECT_EQ(seen->initial_dir, QStringLiteral("/srv"));
    // Clears the answerer so that the next test shows Qt's real dialog.
    testing::set_file_dialog_answerer({});
}

// What Qt's own file dialog cuts, read through Qt: a column title, a place or the file type
// narrower than its text in its font, or a column pushed out of sight.
QStringList cut_parts(const QFileDialog& dialog) {
    // Works from the object names of the widgets in Qt's own dialog: "treeView", "sidebar" and
    // "fileTypeCombo". An empty result means nothing was cut.
    QStringList cut;
    if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView")); tree && tree->isVisible()) {
        QHeaderView* header = tree->header();
        QFontMetrics metrics(header->font());
        // A title needs its text width, the header margin on both sides and, on the sorted section
        // only, the sort mark.
        int margin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        int mark = header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header);
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i)) continue;
            QString title = header->model()->headerData(i, Qt::Horizontal).toString();
            int needed = metrics.horizontalAdvance(title) + margin +
                         (header->isSortIndicatorShown() && header->sortIndicatorSection() == i ? mark : 0);
            if (header->sectionSize(i) < needed)
                cut << QStringLiteral("column %1: %2 < %3").arg(title).arg(header->sectionSize(i)).arg(needed);
            // A section whose needed width ends past the viewport cannot be fully seen.
            if (header->sectionViewportPosition(i) + needed > header->viewport()->width())
                cut << QStringLiteral("column %1 out of sight").arg(title);
        }
    }
    if (auto* places = dialog.findChild<QListView*>(QStringLiteral("sidebar"))) {
        QFontMetrics metrics(places->font());
        int room = places->viewport()->width();
        for (int r = 0; r < places->model()->rowCount(places->rootIndex()); ++r) {
            QModelIndex index = places->model()->index(r, 0, places->rootIndex());
            QString name = index.data().toString();
            // A place needs the larger of its text plus icon width and the view's own size hint
            // for that row.
            int needed = std::max(metrics.horizontalAdvance(name) + places->iconSize().width(),
                                  places->sizeHintForIndex(index).width());
            if (needed > room) cut << QStringLiteral("place %1: %2 < %3").arg(name).arg(room).arg(needed);
        }
    }
    if (auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")); types && types->isVisible()) {
        QFontMetrics metrics(types->font());
        for (int i = 0; i < types->count(); ++i)
            if (metrics.horizontalAdvance(types->itemText(i)) > types->width() || types->sizeHint().width() > types->width())
                cut << QStringLiteral("file type %1: %2 < %3").arg(types->itemText(i)).arg(types->width()).arg(types->sizeHint().width());
    }
    return cut;
}

TEST_F(Localized, QtsOwnFileDialogsCutNothingAtTheLargestText) {
#ifdef _WIN32
    GTEST_SKIP() << "the system's own dialogs";
#endif
    // Qt's dialog keeps its columns and places from one use to the next: not in the user's settings.
    QStandardPaths::setTestModeEnabled(true);
    // As a use at a smaller text size leaves them.
    auto narrow_places = [] {
        QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
        qt.setValue(QStringLiteral("FileDialog/sidebarWidth"), 40);
    };
    TextFonts& fonts = use_theme(&window);
    // The largest text size is the hardest case for fitting the texts.
    fonts.apply(TEXT_MAX);
    window.resize(900, 700);
    window.show();
    ombrelis::testing::TempDir dir;
    FileDialogOptions options;
    options.title = hello();
    options.filetypes = {{Text("Catalogues Ombrelis sauvegardés"), QStringLiteral("*.sqlite3 *.db")},
                         {Text("Tous les fichiers"), QStringLiteral("*")}};
    options.initial_dir = QString::fromStdString(dir.path().string());
    for (const char* language : {"fr", "en", "es"})
        for (FileDialogKind kind : {FileDialogKind::folder, FileDialogKind::open, FileDialogKind::save}) {
            SCOPED_TRACE(std::string(language) + " " + std::to_string(int(kind)));
            locale().change(language);
            narrow_places();
            bool seen = false;
            // file_dialog blocks while its dialog is open, so a timer polls every 20 ms for the
            // modal QFileDialog. It checks the dialog once, then rejects it so that file_dialog
            // returns an empty string.
            QTimer look;
            look.setInterval(20);
            QObject::connect(&look, &QTimer::timeout, [&] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dialog || !dialog->isVisible()) return;
                look.stop();
                seen = true;
                EXPECT_EQ(cut_parts(*dialog).join(QStringLiteral("; ")).toStdString(), "");
                // The dialog must also open at the folder given in the options.
                EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir(options.initial_dir).absolutePath());
                dialog->reject();
            });
            look.start();
            EXPECT_EQ(file_dialog(kind, &window, options), QString());
            EXPECT_TRUE(seen);
        }
    // Restores the default text size for later tests.
    fonts.apply(0);
}

TEST_F(Localized, QtsOwnTextsFollowTheInterfaceLanguage) {
    // What the file dialogs show, as Qt's catalogues give it.
    auto qt = [] { return QCoreApplication::translate("QFileDialog", "Look in:"); };
    const QString english = QStringLiteral("Look in:");
    locale().change("fr");
    // Fails with the folders searched when no French Qt catalogue was found.
    ASSERT_TRUE(locale().qt_texts_translated()) << "qtbase_fr.qm in none of "
                                                << locale().qt_catalogue_folders().join(QLatin1Char(' ')).toStdString();
    QString french = qt();
    EXPECT_NE(french, english);
    locale().change("es");
    QString spanish = qt();
    EXPECT_NE(spanish, english);
    EXPECT_NE(spanish, french);
    locale().change("en");
    EXPECT_EQ(qt(), english);
    locale().change("fr");
    EXPECT_EQ(qt(), french);
    // The same language again keeps one catalogue installed, not two.
    locale().change("fr");
    locale().change("en");
    EXPECT_EQ(qt(), english);
}

}  // namespace
}  // namespace ombrelis::ui
