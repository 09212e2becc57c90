// The extension filter: its dialog, presets and reset, the text of the filter in force, and its
// effect on the results. Real catalogues filled by real scans of scripted volumes.
#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "core/store/collections.hpp"
#include "support/catalogue_world.hpp"
#include "support/ui/app_test.hpp"
#include "ui/app/app.hpp"
#include "ui/app/extension_filter.hpp"
#include "ui/app/results.hpp"
#include "ui/app/results_model.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/app/source_tree_model.hpp"
#include "ui/app/startup.hpp"
#include "ui/dialogs.hpp"
#include "ui/localized.hpp"

namespace ombrelis::ui {
namespace {

namespace t = ombrelis::testing;

QString shown_filter(const Message& label) {
    return QString::fromStdString(msg("formats_filter", {{"label", label}}).french());
}

class ExtensionFilterTest : public t::AppTest<t::DriveTest> {
protected:
    std::int64_t books = 0;

    void SetUp() override {
        AppTest::SetUp();
        for (const char* file : {"Maison/notes.txt", "Maison/film.mkv", "Maison/livre.pdf", "Maison/roman.epub",
                                 "Maison/LISEZMOI", "Maison/photo.jpg"})
            t::write_file(disk / file, "contents of " + std::string(file));
        books = t::catalogue_folder(*catalogue, "Maison", "books", drive / "Maison", fake).collection;
        start();
        // Stops here if start() recorded a failure, so no test body runs against an app that never
        // came up.
        ASSERT_FALSE(HasFailure());  // no test runs on a window that never showed
    }
    // Settles first so that pending filter changes reach the model before it is read. The names
    // are sorted so that comparisons do not depend on row order.
    std::vector<std::string> names() {
        settle();
        std::vector<std::string> out;
        ResultsModel& model = *app->results().model();
        for (int r = 0; r < model.rowCount(); ++r)
            out.push_back(model.index(r, COLUMN_NAME).data().toString().toStdString());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Returns an empty string while the indicator is hidden, so "no filter in force" is checked as
    // QString().
    QString indicator() { return format_indicator(*app)->isVisibleTo(window.get()) ? format_indicator(*app)->text() : QString(); }
    // Opens the dialog and runs `act` on it once it is shown.
    void with_dialog(std::function<void(ExtensionDialog&)> act) {
        // The zero-delay timer can only fire once edit_extensions processes events while its
        // dialog is up, because the test processes none in between. If no visible ExtensionDialog
        // is found at that moment, `act` never runs and the EXPECT below fails.
        bool ran = false;
        QTimer::singleShot(0, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<ExtensionDialog*>(top); dialog && dialog->isVisible()) {
                    ran = true;
                    act(*dialog);
                    return;
                }
        });
        app->extension_filter().edit_extensions();
        EXPECT_TRUE(ran);
    }
    // The dialog's controls, by object name.
    static QListWidget* list(const ExtensionDialog& dialog) { return dialog.findChild<QListWidget*>(QStringLiteral("formats")); }
    // Each lookup returns null if the dialog's object names change.
    static QCheckBox* all(const ExtensionDialog& dialog) { return dialog.findChild<QCheckBox*>(QStringLiteral("all")); }
    static QPushButton* preset(const ExtensionDialog& dialog, const char* name) {
        return dialog.findChild<QPushButton*>(QLatin1String(name));
    }
    // Every line's text, in the list's own order.
    static std::vector<std::string> lines(const ExtensionDialog& dialog) {
        std::vector<std::string> out;
        for (int r = 0; r < list(dialog)->count(); ++r) out.push_back(list(dialog)->item(r)->text().toStdString());
        return out;
    }
    // Only the selected lines, kept in list order, so each can be compared with a sorted literal.
    static std::vector<std::string> selected(const ExtensionDialog& dialog) {
        std::vector<std::string> out;
        for (int r = 0; r < list(dialog)->count(); ++r)
            if (list(dialog)->item(r)->isSelected()) out.push_back(list(dialog)->item(r)->text().toStdString());
        return out;
    }
};

TEST_F(ExtensionFilterTest, DialogListsEveryFormatOnceAndPresetsChooseTheirs) {
    // Scoping to the collection shows all six scanned files, since no filter is set yet.
    select_node("collection-" + std::to_string(books));
    EXPECT_EQ(names().size(), 6u);
    with_dialog([](ExtensionDialog& dialog) {
        EXPECT_EQ(dialog.title(), QStringLiteral("Extensions"));
        EXPECT_TRUE(all(dialog)->isChecked());
        // While "all" is checked the list is disabled, so single formats cannot be picked.
        EXPECT_FALSE(list(dialog)->isEnabled());
        // Lines leave room for the borders of a selected line; eleven show within the focused border.
        int line = list(dialog)->sizeHintForRow(0);
        EXPECT_GE(line, list(dialog)->fontMetrics().lineSpacing() + 2);
        EXPECT_GE(list(dialog)->height() - 2 * 2, 11 * line);
        // "Sans extension" comes first, then the upper-cased formats in alphabetical order. The
        // list holds the files' own formats (.JPG, .TXT) and also formats that only the presets
        // name (.AVI, .AZW), each once.
        EXPECT_EQ(lines(dialog), (std::vector<std::string>{"Sans extension", ".AVI", ".AZW", ".AZW3", ".EPUB", ".JPG", ".M4V",
                                              ".MKV", ".MOBI", ".MOV", ".MP4", ".PDF", ".TXT", ".WEBM", ".WMV"}));
        // A preset unchecks "all" and enables the list so that its choice is visible.
        preset(dialog, "films")->click();
        EXPECT_FALSE(all(dialog)->isChecked());
        EXPECT_TRUE(list(dialog)->isEnabled());
        EXPECT_EQ(selected(dialog), (std::vector<std::string>{".AVI", ".M4V", ".MKV", ".MOV", ".MP4", ".WEBM", ".WMV"}));
        preset(dialog, "livres")->click();  // replaces the choice
        EXPECT_EQ(selected(dialog), (std::vector<std::string>{".AZW", ".AZW3", ".EPUB", ".MOBI", ".PDF"}));
        // The default button applies the choice; the results then keep only the two book files.
        dialog.default_button()->click();
    });
    EXPECT_EQ(names(), (std::vector<std::string>{"livre.pdf", "roman.epub"}));
    // The chosen set equals the "livres" preset, so the indicator names that preset rather than a
    // count.
    EXPECT_EQ(indicator(), shown_filter(msg("livres")));
    EXPECT_TRUE(app->status().context_text().contains(shown_filter(msg("livres"))));
    // The stored filter is per collection, in lower case without the dot.
    EXPECT_EQ(extension_filter(*catalogue, books), (std::set<std::string>{"azw", "azw3", "epub", "mobi", "pdf"}));

    // The library has its own filter: none.
    select_node("all");
    EXPECT_EQ(indicator(), QString());
    EXPECT_EQ(names().size(), 6u);
    select_node("collection-" + std::to_string(books));
    EXPECT_EQ(indicator(), shown_filter(msg("livres")));

    // Reopened: the filter's lines are selected; cancelling changes nothing.
    with_dialog([](ExtensionDialog& dialog) {
        EXPECT_FALSE(all(dialog)->isChecked());
        EXPECT_EQ(selected(dialog), (std::vector<std::string>{".AZW", ".AZW3", ".EPUB", ".MOBI", ".PDF"}));
        dialog.cancel();
    });
    EXPECT_EQ(names(), (std::vector<std::string>{"livre.pdf", "roman.epub"}));

    app->extension_filter().reset_extensions();
    // After a reset the indicator hides, all files return and the collection has no stored filter
    // (an empty optional).
    EXPECT_EQ(indicator(), QString());
    EXPECT_EQ(names().size(), 6u);
    EXPECT_FALSE(extension_filter(*catalogue, books));
}

TEST_F(ExtensionFilterTest, TheIndicatorNamesTheFilter) {
    struct Case {
        std::set<std::string> extensions;
        Message shown;
        std::vector<std::string> results;
    };
    const Case cases[] = {
        {{}, msg("aucune_extension"), {}},
        {{"pdf"}, join("", {Value(".PDF")}), {"livre.pdf"}},
        {{""}, msg("sans_extension"), {"LISEZMOI"}},
        {{"pdf", "epub"}, plural("extension_count", 2), {"livre.pdf", "roman.epub"}},
        {{"mp4", "mkv", "avi", "mov", "m4v", "wmv", "webm"}, msg("films"), {"film.mkv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.french());
        // std::nullopt for the collection together with the library state targets the library
        // scope. That is the scope read back below.
        app->extension_filter().apply_extensions(std::nullopt, c.extensions, app->state().library());
        EXPECT_EQ(indicator(), shown_filter(c.shown));
        EXPECT_EQ(names(), c.results);
        // Stored for the library, read back at the next change of scope.
        EXPECT_EQ(extension_filter(*catalogue, std::nullopt, app->state().library()), c.extensions);
    }
    // In English, the same filter in the other language.
    ui::locale(window.get()).change("en");
    // The last case left the films filter in force. A language change re-renders the indicator
    // without the filter being applied again.
    EXPECT_EQ(indicator(), QStringLiteral("Formats: Movies"));
}

}  // namespace
}  // namespace ombrelis::ui
