// The tag dialog: three-state rows and their labels, new tags, and what reaches the opener's
// callback at "appliquer".
#include "ui/tag_dialog.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "support/temp_dir.hpp"
#include "ui/dialogs.hpp"
#include "ui/home.hpp"
#include "ui/localized.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {
namespace {

// One recorded call of the dialog's callback: the tag changes it received and the new names to
// create. Calls are kept in order so a refused apply and a later successful one can be compared.
struct Call {
    TagChanges changes;
    std::vector<std::string> created;
};

// Fixture that gives each dialog a shown, themed 900×700 parent window and records every callback
// call in calls. answer is what the callback returns, so a test can make apply be refused or
// accepted.
class TagDialogs : public ::testing::Test {
protected:
    std::unique_ptr<QWidget> window;
    std::vector<Call> calls;
    bool answer = true;

    // Messages, the recorded-dialogs queue and the art folder are set before the window is built,
    // so the theme and any error box in the test use them. The window is shown so that visibility
    // and focus checks are meaningful.
    void SetUp() override {
        ombrelis::testing::load_project_messages();
        ui::testing::clear_dialogs();
        Art::set_folder(QStringLiteral(OMBRELIS_SOURCE_DIR "/art"));
        window = std::make_unique<QWidget>();
        use_theme(window.get());
        window->resize(900, 700);
        window->show();
    }
    // The window is destroyed first, taking any dialog still parented to it. Then the dialog queue
    // and the art folder are reset so the next test starts empty.
    void TearDown() override {
        window.reset();
        ui::testing::clear_dialogs();
        Art::set_folder({});
    }
    // Each dialog is created with new and parented to the window. Tests either destroy it or let
    // apply or Escape close it. The callback copies its arguments into calls and returns the
    // current answer.
    TagDialog* open(const std::vector<TagCount>& tags, std::int64_t count) {
        return new TagDialog(window.get(), tags, count, [this](const TagChanges& changes, const std::vector<std::string>& created) {
            calls.push_back({changes, created});
            return answer;
        });
    }
    static QString state_text(const TagDialog::Choice& c) { return c.state->text(); }
};

TEST_F(TagDialogs, RowsCycleThroughTheirStatesAndShowCountsInColour) {
    // With 5 targets, Classique on all 5 starts checked, Lu on 3 of 5 starts partially checked,
    // and SF on none starts unchecked.
    TagDialog* dialog = open({{1, "Classique", 5}, {2, "Lu", 3}, {3, "SF", 0}}, 5);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->modal());
    EXPECT_EQ(dialog->focusWidget(), dialog->entry);
    const auto& mixed = *dialog->choice(std::int64_t(2));
    EXPECT_EQ(mixed.box->checkState(), Qt::PartiallyChecked);
    EXPECT_EQ(state_text(mixed), QStringLiteral("3/5  ·  Mixte"));
    // A mixed row's label is coloured GOLD; the loop below expects TEAL for complete and MUTED for
    // absent.
    EXPECT_TRUE(mixed.state->styleSheet().contains(GOLD.name()));
    EXPECT_EQ(dialog->choice(std::int64_t(1))->box->checkState(), Qt::Checked);
    EXPECT_EQ(dialog->choice(std::int64_t(3))->box->checkState(), Qt::Unchecked);
    EXPECT_EQ(state_text(*dialog->choice(std::int64_t(3))), QStringLiteral("0/5  ·  Absent"));

    // Mixed -> all -> none -> all: the mixed state is never offered again.
    struct Step {
        Qt::CheckState state;
        const char* text;
        PaletteColor colour;
    };
    // Each step is the state after one more click on the mixed row: 3/5 becomes 5/5, then 0/5,
    // then 5/5 again rather than returning to mixed.
    for (Step step : {Step{Qt::Checked, "5/5  ·  Complet", TEAL}, Step{Qt::Unchecked, "0/5  ·  Absent", MUTED},
                      Step{Qt::Checked, "5/5  ·  Complet", TEAL}}) {
        QTest::mouseClick(mixed.box, Qt::LeftButton);
        EXPECT_EQ(mixed.box->checkState(), step.state);
        EXPECT_EQ(state_text(mixed), QString::fromUtf8(step.text));
        EXPECT_TRUE(mixed.state->styleSheet().contains(step.colour.name()));
    }
    // Space on a focused box does the same as a click.
    QWidget* box = dialog->choice(std::int64_t(3))->box;
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_EQ(dialog->choice(std::int64_t(3))->box->checkState(), Qt::Checked);

    // The state labels follow the language.
    ui::locale().change("en");
    // After switching to English, the same 5/5 row reads Complete. French is restored before the
    // dialog is destroyed, so later tests see French labels.
    EXPECT_EQ(state_text(mixed), QStringLiteral("5/5  ·  Complete"));
    ui::locale().change("fr");
    dialog->destroy();
}

TEST_F(TagDialogs, ApplyHandsOnlyTheChangesAndCheckedNewNames) {
    // With two targets, Classique starts complete, Lu is mixed at 1 of 2, and SF is absent.
    TagDialog* dialog = open({{1, "Classique", 2}, {2, "Lu", 1}, {3, "SF", 0}}, 2);
    // The QPointer becomes null once the dialog is deleted, so the end of the test can see that a
    // successful apply deleted it.
    QPointer<TagDialog> alive(dialog);
    QTest::mouseClick(dialog->choice(std::int64_t(1))->box, Qt::LeftButton);  // all -> none
    QTest::mouseClick(dialog->choice(std::int64_t(3))->box, Qt::LeftButton);  // none -> all
    // Return in the entry adds each name as a new row checked for all targets and then empties the
    // entry.
    for (const char* name : {"Prêté", "Abandonné"}) {
        dialog->entry->setText(QString::fromUtf8(name));
        QTest::keyClick(dialog->entry, Qt::Key_Return);
    }
    EXPECT_TRUE(dialog->entry->text().isEmpty());
    const auto& added = *dialog->choice(std::string("Abandonné"));
    EXPECT_EQ(added.box->checkState(), Qt::Checked);
    EXPECT_EQ(state_text(added), QStringLiteral("2/2  ·  Complet"));
    QTest::mouseClick(added.box, Qt::LeftButton);  // a new tag unchecked is not created

    // A refusing callback leaves the dialog open with every choice intact.
    answer = false;
    // The callback receives only rows whose state differs from the start: Classique turned off
    // gives (1,false) and SF turned on gives (3,true). The untouched mixed Lu row is left out, and
    // of the new names only the still-checked Prêté is passed.
    QTest::mouseClick(dialog->apply_button, Qt::LeftButton);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].changes, (TagChanges{{1, false}, {3, true}}));
    EXPECT_EQ(calls[0].created, std::vector<std::string>{"Prêté"});
    EXPECT_TRUE(dialog->isVisible());
    // After the refusal the mixed row is still partially checked, so nothing was reset.
    EXPECT_EQ(dialog->choice(std::int64_t(2))->box->checkState(), Qt::PartiallyChecked);

    answer = true;
    // The second apply sends the same changes as the first, which shows the refused attempt left
    // them intact.
    QTest::mouseClick(dialog->apply_button, Qt::LeftButton);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].changes, calls[0].changes);
    // Deletion is deferred, so posted DeferredDelete events must be delivered before the QPointer
    // can turn null.
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

TEST_F(TagDialogs, UnchangedApplyCallsTheCallbackWithNothingAndEscapeCancels) {
    // The single row starts checked for 1 of 3 targets, so it is mixed.
    TagDialog* dialog = open({{1, "Lu", 1}}, 3);
    // Applying with nothing touched still calls the callback, with empty changes and no names, and
    // the dialog closes.
    QTest::mouseClick(dialog->apply_button, Qt::LeftButton);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].changes.empty());
    EXPECT_TRUE(calls[0].created.empty());
    EXPECT_FALSE(dialog->isVisible());

    TagDialog* second = open({{1, "Lu", 1}}, 3);
    // The click changes the row, but Escape cancels: the dialog hides and no second call is
    // recorded.
    QTest::mouseClick(second->choice(std::int64_t(1))->box, Qt::LeftButton);
    QTest::keyClick(second->entry, Qt::Key_Escape);
    EXPECT_FALSE(second->isVisible());
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(TagDialogs, RefusesEmptyAndDuplicateNames) {
    TagDialog* dialog = open({{1, "Science-fiction", 0}}, 1);
    // Empty, blank-only, case-different and space-padded forms of the existing name are all
    // refused. Each must raise exactly one error box titled Tags and leave the typed text in the
    // entry.
    for (const char* typed : {"", "   ", "science-FICTION", "  Science-fiction "}) {
        // An acknowledgement is queued before each click so the error box gets its answer.
        ui::testing::queue_acknowledgement();
        dialog->entry->setText(QString::fromUtf8(typed));
        dialog->add_button->click();
        ASSERT_EQ(ui::testing::asked_dialogs().size(), 1u) << typed;
        EXPECT_EQ(ui::testing::asked_dialogs()[0].kind, "showerror");
        EXPECT_EQ(ui::testing::asked_dialogs()[0].title, QStringLiteral("Tags"));
        EXPECT_EQ(dialog->entry->text(), QString::fromUtf8(typed));
        ui::testing::clear_dialogs();
    }
    // None of the four attempts added a row.
    EXPECT_EQ(dialog->choices.size(), 1u);
    // A name added in the dialog is itself a duplicate afterwards.
    dialog->entry->setText(QStringLiteral("Lu"));
    // Lu is accepted as new, with no error box queued or expected. LU then collides with it
    // regardless of case, giving one error and leaving two rows.
    dialog->add_button->click();
    ui::testing::queue_acknowledgement();
    dialog->entry->setText(QStringLiteral("LU"));
    dialog->add_button->click();
    EXPECT_EQ(ui::testing::asked_dialogs().size(), 1u);
    EXPECT_EQ(dialog->choices.size(), 2u);
    dialog->destroy();
}

TEST_F(TagDialogs, OneTargetIsNeverMixedAndTabRevealsHiddenRows) {
    std::vector<TagCount> tags;
    // Twenty tags named Tag 100 to Tag 119. Odd indexes have a count of 1 and even indexes 0, so
    // with one target each row is either full or empty.
    for (int i = 0; i < 20; ++i) tags.push_back({i + 1, "Tag " + std::to_string(100 + i), i % 2});
    TagDialog* dialog = open(tags, 1);
    // With a single target a count can only be 0 or 1, so no row may be partially checked.
    for (const auto& c : dialog->choices) EXPECT_NE(c.box->checkState(), Qt::PartiallyChecked);
    QApplication::processEvents();
    QScrollBar* bar = dialog->list->verticalScrollBar();
    EXPECT_EQ(bar->value(), 0);
    QWidget* last_row = dialog->choices.back().row;
    // Focus arriving by Tab on the last row must scroll the list so the whole row lies inside the
    // viewport.
    dialog->choices.back().box->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_GT(bar->value(), 0);
    QRect shown = dialog->list->viewport()->rect();
    // The row's rectangle is mapped into viewport coordinates so it can be compared with the
    // viewport's own rect.
    QRect row(last_row->mapTo(dialog->list->viewport(), QPoint(0, 0)), last_row->size());
    EXPECT_TRUE(shown.contains(row)) << row.y() << " " << shown.height();
    dialog->destroy();
}

TEST_F(TagDialogs, WrappedTextsKeepEveryLineInEachLanguageAndSize) {
    // use_theme is called again on the already themed window to get its font set, so the text size
    // can be changed.
    TextFonts& fonts = use_theme(window.get());
    for (const char* language : {"fr", "en", "es"}) {
        ui::locale().change(language);
        // Each language is tried at the smallest and largest text offsets, with a fresh dialog
        // each time so its layout is built under that language and size.
        for (int offset : {TEXT_MIN, TEXT_MAX}) {
            fonts.apply(offset);
            TagDialog* dialog = open({{1, "Romans", 1}}, 3);
            dialog->show();
            QApplication::processEvents();
            int wrapped = 0;
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                if (!label->wordWrap() || label->text().isEmpty()) continue;
                ++wrapped;
                // A wrapped label is tall enough when its height is at least what heightForWidth
                // asks for at its current width. At least two such labels are expected.
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << language << " " << offset << " " << label->text().toStdString();
            }
            EXPECT_GE(wrapped, 2);

            // At the dialog's smallest size the explanation keeps all its lines below the list.
            dialog->resize(dialog->minimumSize());
            QApplication::processEvents();
            QLabel* explanation = nullptr;
            for (QLabel* label : dialog->findChildren<QLabel*>())
                if (label->text() == ui::tr(label, msg("les_tags_mixtes_gardent_leurs_associations_si"))) explanation = label;
            ASSERT_TRUE(explanation);
            // Both rectangles are mapped into the dialog's coordinates because the list and the
            // label may have different parents. The label's top must lie below the list's bottom.
            QRect list = dialog->list->geometry().translated(dialog->list->parentWidget()->mapTo(dialog, QPoint()));
            QRect below = explanation->geometry().translated(explanation->parentWidget()->mapTo(dialog, QPoint()));
            EXPECT_GT(below.top(), list.bottom()) << language << " " << offset;
            EXPECT_GE(explanation->height(), explanation->heightForWidth(explanation->width())) << language << " " << offset;
            dialog->destroy();
        }
    }
    // Fonts and language are put back so later tests start at the default size in French.
    fonts.apply(0);
    ui::locale().change("fr");
}

TEST_F(TagDialogs, ReturnOnABoxAppliesAndLongNamesAreElided) {
    // A 120-character name that cannot fit in a row.
    const std::string long_name(120, 'x');
    TagDialog* dialog = open({{1, "Lu", 2}, {2, long_name, 0}}, 2);
    // Apply is the default button, which is why Return on a box applies further down.
    EXPECT_TRUE(dialog->apply_button->isDefault());
    EXPECT_FALSE(dialog->cancel_button->isDefault());

    // The long name is cut with "…" where its row ends; the whole name stays for screen readers.
    QApplication::processEvents();
    TagCheck* box = dialog->choice(std::int64_t(2))->box;
    // U+2026 is the ellipsis. The shortened text must end with it and be narrower than the box.
    EXPECT_TRUE(box->text().endsWith(QChar(0x2026))) << box->text().toStdString();
    EXPECT_LT(box->fontMetrics().horizontalAdvance(box->text()), box->width());
    EXPECT_EQ(box->accessibleName(), QString::fromStdString(long_name));
    EXPECT_EQ(dialog->choice(std::int64_t(1))->box->text(), QStringLiteral("Lu"));

    // Return in the name field adds the tag and applies nothing.
    dialog->entry->setFocus();
    dialog->entry->setText(QStringLiteral("Neuf"));
    // The entry takes Return as "add", so there is no callback call and a third row appears.
    QTest::keyClick(dialog->entry, Qt::Key_Return);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(dialog->choices.size(), 3u);

    // Return on a check box applies, as the default button does.
    QPointer<TagDialog> alive(dialog);
    TagCheck* first = dialog->choice(std::int64_t(1))->box;
    first->setFocus();
    // Space turns Lu (2 of 2, checked) off, then Return applies. The callback sees (1,false) and
    // the new name Neuf.
    QTest::keyClick(first, Qt::Key_Space);
    QTest::keyClick(first, Qt::Key_Return);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].changes.at(1), false);
    EXPECT_EQ(calls[0].created, std::vector<std::string>{"Neuf"});
    QApplication::processEvents();
    // After events are processed, the dialog is either already deleted or at least hidden.
    EXPECT_TRUE(alive.isNull() || !alive->isVisible());
}

}  // namespace
}  // namespace ombrelis::ui
