// The work views: format counts and labels, the file table of a work, the proposal dialog and
// the work picker.
#include "ui/work_view.hpp"

#include <QCheckBox>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "ui/localized.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {
namespace {

// Builds a result row for an available file on an available root, with the volume path equal to
// the full path. Only name, extension and path vary between tests.
ResultRow file(std::string name, std::string extension, std::string path) {
    ResultRow row;
    row.name = std::move(name);
    row.extension = std::move(extension);
    row.full_path = std::move(path);
    row.volume = "\\\\?\\volume{1}\\";
    row.volume_path = row.full_path;
    row.state = "available";
    row.root_state = "available";
    return row;
}

// Fixture with a shown, themed 900×500 parent window. TearDown restores French and clears recorded
// dialogs, because several tests change the language or queue error boxes.
class WorkViews : public ::testing::Test {
protected:
    void SetUp() override {
        ombrelis::testing::load_project_messages();
        ui::testing::clear_dialogs();
        window.resize(900, 500);
        use_theme(&window);
        window.show();
    }
    void TearDown() override {
        ui::locale().change("fr");
        ui::testing::clear_dialogs();
    }
    QWidget window;
};

TEST_F(WorkViews, FormatsAreCountedSortedAndLabelled) {
    std::vector<ResultRow> members = {file("b.pdf", "pdf", "/b.pdf"), file("a.epub", "epub", "/a.epub"),
                                      file("c.epub", "epub", "/c.epub"), file("notes", "", "/notes")};
    // Four files, two EPUB, one PDF and one without extension, give three formats, with EPUB first
    // at a count of 2.
    std::vector<FormatCount> counts = format_counts(members);
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[0].format.reference(), "EPUB");
    EXPECT_EQ(counts[0].count, 2);
    EXPECT_EQ(counts[1].format.reference(), "PDF");
    // A file without extension counts under the message, sorted by its French text.
    EXPECT_EQ(counts[2].format.reference(), msg("sans_extension").french());
    // A count of 2 adds "×2"; a count of 1 shows the bare format.
    EXPECT_EQ(format_label(counts[0].format, counts[0].count).render("fr"), "EPUB ×2");
    EXPECT_EQ(format_label(counts[1].format, 1).render("fr"), "PDF");
    // formats_text joins the format labels in order with " · ", rendering the no-extension label
    // in the target language.
    EXPECT_EQ(formats_text(members).render("en"), "EPUB ×2 · PDF · " + msg("sans_extension").localized("en"));
}

TEST_F(WorkViews, FormatFilesShowsOnceAndOffersTheMenuOnCellsOnly) {
    std::vector<std::pair<const ResultRow*, bool>> asked;
    // The first callback supplies the state column text. The second records which row's menu was
    // asked for and whether the keyboard asked.
    FormatFiles files(&window, [](const ResultRow& row) { return Text(state_label(row.state)); },
                      [&](QTreeView*, const ResultRow& row, const ContextRequest& request) {
                          asked.emplace_back(&row, request.from_keyboard);
                      });
    files.resize(800, 200);
    files.setVisible(true);
    std::vector<ResultRow> rows = {file("a.epub", "epub", "/x/a.epub"), file("notes", "", "/x/notes")};
    files.show(rows);
    auto* model = static_cast<QStandardItemModel*>(files.table->model());
    ASSERT_EQ(model->rowCount(), 2);
    // The format column shows the extension in upper case, and is empty for a file without one.
    EXPECT_EQ(model->item(0, 1)->text(), QStringLiteral("EPUB"));
    EXPECT_EQ(model->item(1, 1)->text(), QString());
    EXPECT_EQ(model->item(1, 2)->text(), QString::fromStdString(msg("disponible").french()));
    EXPECT_EQ(files.title(), QString::fromStdString(msg("formats_et_emplacements").french()));

    // The same rows again: the table is left alone, selection included.
    files.table->setCurrentIndex(model->index(1, 0));
    QStandardItem* kept = model->item(1, 0);
    files.show(rows);
    EXPECT_EQ(model->item(1, 0), kept);
    EXPECT_EQ(files.table->currentIndex().row(), 1);
    // Another state is another table.
    rows[1].state = "missing";
    // Changing one state makes the rows differ, so the table is refilled and shows absent.
    files.show(rows);
    EXPECT_EQ(model->item(1, 2)->text(), QString::fromStdString(msg("absent").french()));

    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A point in the first row's third column asks for that row's menu, flagged as not coming from
    // the keyboard.
    Q_EMIT files.table->customContextMenuRequested(files.table->visualRect(model->index(0, 2)).center());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first->name, "a.epub");
    EXPECT_FALSE(asked[0].second);
    // Below the last line there is no cell: no menu.
    Q_EMIT files.table->customContextMenuRequested(QPoint(5, files.table->viewport()->height() - 2));
    EXPECT_EQ(asked.size(), 1u);
    // Shift+F10 and the Menu key open the focused line's menu.
    files.table->setCurrentIndex(model->index(1, 0));
    QTest::keyClick(files.table, Qt::Key_F10, Qt::ShiftModifier);
    QTest::keyClick(files.table, Qt::Key_Menu);
    ASSERT_EQ(asked.size(), 3u);
    // Both key presses ask for the current row, notes, flagged as coming from the keyboard.
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(asked[i].first->name, "notes");
        EXPECT_TRUE(asked[i].second);
    }

    // After switching to English, the header and the state text are retranslated in the same
    // model.
    ui::locale().change("en");
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), QString::fromStdString(msg("etat").localized("en")));
    EXPECT_EQ(model->item(1, 2)->text(), QString::fromStdString(msg("absent").localized("en")));
}

TEST_F(WorkViews, ProposalNeedsTwoFormats) {
    // Three candidates, two EPUBs and a PDF, all checked at first.
    std::vector<ResultRow> candidates = {file("Dune.epub", "epub", "/a/Dune.epub"), file("Dune 2.epub", "epub", "/b/Dune.epub"),
                                         file("Dune.pdf", "pdf", "/c/Dune.pdf")};
    ProposalDialog dialog(&window, "Dune", candidates);
    // The checks run from a zero-delay timer because run does not return until the dialog closes;
    // the timer fires while it runs.
    QTimer::singleShot(0, &dialog, [&] {
        ASSERT_EQ(dialog.boxes.size(), 3u);
        for (QCheckBox* box : dialog.boxes) EXPECT_TRUE(box->isChecked());
        EXPECT_EQ(dialog.boxes[2]->text(), QStringLiteral("PDF  ·  /c/Dune.pdf"));
        // With the PDF unchecked only EPUB remains, so ok refuses with one error box and the
        // dialog stays open. Unchecking the second EPUB and checking the PDF again leaves two
        // formats, and ok accepts.
        dialog.boxes[2]->setChecked(false);
        ui::testing::queue_acknowledgement();
        dialog.ok();
        EXPECT_TRUE(dialog.isVisible());
        dialog.boxes[1]->setChecked(false);
        dialog.boxes[2]->setChecked(true);
        dialog.ok();
    });
    dialog.run();
    const auto& asked = ui::testing::asked_dialogs();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message, QString::fromStdString(msg("choisissez_au_moins_deux_formats").french()));
    // chosen holds the checked rows in candidate order: the first EPUB, then the PDF.
    ASSERT_TRUE(dialog.chosen);
    ASSERT_EQ(dialog.chosen->size(), 2u);
    EXPECT_EQ((*dialog.chosen)[0].name, "Dune.epub");
    EXPECT_EQ((*dialog.chosen)[1].name, "Dune.pdf");
}

// The area of a widget in its window's coordinates.
QRect in_window(const QWidget* widget) {
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

TEST_F(WorkViews, ProposalTitleAndPromptAreReadableAtEverySize) {
    std::vector<ResultRow> candidates;
    for (int i = 0; i < 12; ++i)
        candidates.push_back(file("Dune " + std::to_string(i) + ".epub", i % 2 ? "epub" : "pdf", "/livres/Dune " + std::to_string(i)));
    const std::string title = "Le cycle de Dune, tome premier : une édition annotée, commentée et augmentée de cartes, "
                              "de généalogies et d’un lexique des termes fremen";
    TextFonts& fonts = use_theme(&window);
    for (const char* language : {"fr", "en", "es"})
        for (int offset : {TEXT_MIN, TEXT_MAX}) {
            ui::locale().change(language);
            fonts.apply(offset);
            ProposalDialog dialog(&window, title, candidates);
            QTimer::singleShot(0, &dialog, [&] {
                std::vector<QLabel*> lines;
                for (QLabel* label : dialog.findChildren<QLabel*>())
                    if (label->text() == QString::fromStdString(title) ||
                        label->text() == ui::tr(label, msg("cochez_les_fichiers_a_regrouper")))
                        lines.push_back(label);
                ASSERT_EQ(lines.size(), 2u);
                // The parent of the parent of a box's parent is taken as the area holding the
                // list.
                auto* area = dialog.boxes.front()->parentWidget()->parentWidget()->parentWidget();
                // At its smallest and enlarged, each line has the height its text needs and none
                // runs over another or over the list; enlarging gives the list the room.
                int list_height = 0;
                // The dialog is checked at its minimum size and then 300 pixels larger each way.
                // Each time the labels need their full height, and on the second pass the list
                // must be taller.
                for (QSize size : {dialog.minimumSize(), dialog.minimumSize() + QSize(300, 300)}) {
                    dialog.resize(size);
                    QApplication::processEvents();
                    for (QLabel* label : lines)
                        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << language << " " << offset;
                    EXPECT_FALSE(in_window(lines[0]).intersects(in_window(lines[1]))) << language << " " << offset;
                    for (QLabel* label : lines) EXPECT_FALSE(in_window(label).intersects(in_window(area)));
                    EXPECT_GT(area->height(), list_height);
                    list_height = area->height();
                }
                dialog.cancel();
            });
            dialog.run();
        }
    fonts.apply(0);
}

TEST_F(WorkViews, AtItsSmallestTheProposalShowsAFewCandidatesWhole) {
    TextFonts& fonts = use_theme(&window);
    // Two, three and twelve candidates with long paths, each at both text size extremes.
    for (int count : {2, 3, 12})
        for (int offset : {TEXT_MIN, TEXT_MAX}) {
            std::vector<ResultRow> candidates;
            for (int i = 0; i < count; ++i)
                candidates.push_back(file("Cien años " + std::to_string(i) + ".epub", "epub",
                                          "/home/lectora/Libros/Gabriel García Márquez/Cien años de soledad, edición "
                                          "conmemorativa anotada y ampliada (" + std::to_string(i) + ").epub"));
            fonts.apply(offset);
            ProposalDialog dialog(&window, "Cien años de soledad", candidates);
            QTimer::singleShot(0, &dialog, [&] {
                dialog.resize(dialog.minimumSize());
                QApplication::processEvents();
                // The parent of a box's parent is the visible viewport. Each of the first eight
                // boxes, or all of them if there are fewer, must end within its height at the
                // minimum size.
                QWidget* viewport = dialog.boxes.front()->parentWidget()->parentWidget();
                // Whole: up to eight boxes inside the visible part of the list.
                for (int i = 0; i < std::min(count, 8); ++i) {
                    QRect box(dialog.boxes[i]->mapTo(viewport, QPoint(0, 0)), dialog.boxes[i]->size());
                    EXPECT_LE(box.bottom(), viewport->height()) << count << " " << offset << " box " << i;
                }
                dialog.cancel();
            });
            dialog.run();
        }
    fonts.apply(0);
}

TEST_F(WorkViews, PickerIsAsHighAsItsWorksUpToTwelve) {
    auto works = [](int n) {
        std::vector<WorkChoice> out;
        // Works get ids 10, 20, and so on, the title "Ouvrage i" and i files.
        for (int i = 1; i <= n; ++i) out.push_back({i * 10, "Ouvrage " + std::to_string(i), i});
        return out;
    };
    for (int n : {1, 3, 30}) {
        WorkPicker picker(&window, works(n), msg("ajouter_a_un_ouvrage"));
        int lines = 0;
        QTimer::singleShot(0, &picker, [&] {
            // The number of rows that fit in the list's height; for 1, 3 and 30 works it must be
            // 1, 3 and 12.
            lines = picker.list->height() / picker.list->sizeHintForRow(0);
            // A line has room for the borders of the selected line besides its text, and the lines
            // shown fit whole inside the border as thick as it is under the focus.
            EXPECT_GE(picker.list->sizeHintForRow(0), picker.list->fontMetrics().lineSpacing() + 2);
            // Two pixels on each side are left for the focus border.
            EXPECT_GE(picker.list->height() - 2 * 2, std::min(n, 12) * picker.list->sizeHintForRow(0)) << n;
            EXPECT_EQ(picker.list->currentRow(), 0);
            // The row text joins the title, the file count and the id with " · ".
            EXPECT_EQ(picker.list->item(0)->text(),
                      QStringLiteral("Ouvrage 1  ·  %1  ·  #10").arg(QString::fromStdString(plural("file_count", 1).french())));
            // Row 1 (id 20) is chosen when there are several works, otherwise row 0 (id 10); ok
            // then records that id in chosen.
            picker.list->setCurrentRow(n > 1 ? 1 : 0);
            picker.ok();
        });
        picker.run();
        EXPECT_EQ(lines, std::min(n, 12)) << n;
        EXPECT_EQ(picker.chosen, std::optional<std::int64_t>(n > 1 ? 20 : 10));
    }
}

}  // namespace
}  // namespace ombrelis::ui
