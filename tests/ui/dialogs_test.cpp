// Themed windows and dialogs: answers for Return, Escape and closing, focus given back,
// placement over the owner, the text-area threshold and the answer queue for tests.
#include "ui/dialogs.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ui/app/backup_commands.hpp"
#include "ui/app/sync.hpp"
#include "ui/chrome.hpp"
#include "ui/tag_dialog.hpp"
#include "support/temp_dir.hpp"

namespace ombrelis::ui {
namespace {

// Runs `step` on the modal dialog once its nested loop is running.
void when_open(std::function<void(Dialog*)> step) {
    // A zero-delay timer fires only once an event loop next runs, so the step must be queued
    // before the blocking call that opens the dialog; it then runs inside that dialog's nested
    // loop.
    QTimer::singleShot(0, qApp, [step] {
        auto dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        // A failed ASSERT returns from this lambda only, so the step is skipped and the open
        // dialog stays up.
        ASSERT_NE(dialog, nullptr) << "no dialog open";
        step(dialog);
    });
}

// Presses keys where the keyboard focus of the dialog is, one after the other.
void press(Dialog* dialog, std::initializer_list<Qt::Key> keys) {
    for (Qt::Key key : keys) {
        // Focus is read again for every key because a key such as Tab moves it. When nothing
        // inside has focus, the dialog itself receives the key.
        QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
        QTest::keyClick(target, key);
    }
}

// Each test starts with a shown, themed owner at 100,100 sized 500x400, the French catalogue
// active and the answer queue empty.
class Dialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ombrelis::testing::TempDir dir;
        // Each language file holds the single key t_title. Later tests read it as "Titre",
        // "Titulo" or "Title" to see which catalogue is active.
        for (auto [lang, text] : {std::pair{"fr", "Titre"}, {"en", "Title"}, {"es", "Titulo"}})
            ombrelis::testing::write_file(dir / (std::string(lang) + ".json"),
                                          std::string("{\"t_title\": \"") + text + "\"}");
        // The catalogues are loaded once for the whole suite, while the directory object is still
        // in scope.
        load_catalogues(dir.path());
    }
    void SetUp() override {
        locale().change("fr");
        owner = std::make_unique<QWidget>();
        use_theme(owner.get());
        owner->setGeometry(100, 100, 500, 400);
        owner->show();
        // Answers queued by an earlier test would otherwise answer this test's dialogs without
        // showing them.
        testing::clear_dialogs();
    }
    void TearDown() override {
        QTimer::singleShot(0, qApp, [] {});  // drop any step left over
        // Some tests switch to Spanish or English, and the next test expects French again.
        locale().change("fr");
    }
    std::unique_ptr<QWidget> owner;
};

// askstring yields the entry text on Return, even when the text is empty. Escape, closing the
// window and the cancel button all yield no value.
TEST_F(Dialogs, AskstringAnswersReturnWithTextAndCancelsOtherwise) {
    when_open([](Dialog* d) {
        auto prompt = static_cast<TextPrompt*>(d);
        EXPECT_EQ(d->focusWidget(), prompt->entry());
        EXPECT_EQ(prompt->entry()->selectedText(), QStringLiteral("start"));
        // The initial text is fully selected, as the line above checks, so typing replaces it
        // rather than appending.
        QTest::keyClicks(prompt->entry(), QStringLiteral(" typed "));  // replaces the selection
        press(d, {Qt::Key_Return});
    });
    EXPECT_EQ(askstring(owner.get(), "t", "p", QStringLiteral("start")), QStringLiteral(" typed "));

    when_open([](Dialog* d) { press(d, {Qt::Key_Return}); });
    // With no initial text, Return still gives a value, namely an empty string, which differs from
    // cancelling.
    auto empty = askstring(owner.get(), "t", "p");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());

    when_open([](Dialog* d) { press(d, {Qt::Key_Escape}); });
    EXPECT_FALSE(askstring(owner.get(), "t", "p", QStringLiteral("x")).has_value());
    when_open([](Dialog* d) { d->close(); });
    EXPECT_FALSE(askstring(owner.get(), "t", "p", QStringLiteral("x")).has_value());
    // Tab reaches "annuler" then "valider": Space presses the focused button.
    when_open([](Dialog* d) { press(d, {Qt::Key_Tab, Qt::Key_Space}); });
    EXPECT_FALSE(askstring(owner.get(), "t", "p", QStringLiteral("x")).has_value());
}

TEST_F(Dialogs, AskyesnoFollowsDefaultAndFocusedButton) {
    struct Case {
        Notice::Answer default_answer;
        std::vector<Qt::Key> keys;
        bool close;
        bool expected;
    };
    // From a "no" default, Backtab moves focus back to the yes button, so Return answers true.
    // From a "yes" default, Tab moves to "no". Escape and closing answer false whatever the
    // default.
    const Case cases[] = {
        {Notice::Answer::no, {Qt::Key_Return}, false, false},
        {Notice::Answer::no, {Qt::Key_Backtab, Qt::Key_Return}, false, true},
        {Notice::Answer::yes, {Qt::Key_Return}, false, true},
        {Notice::Answer::yes, {Qt::Key_Tab, Qt::Key_Return}, false, false},
        {Notice::Answer::yes, {Qt::Key_Escape}, false, false},
        {Notice::Answer::yes, {}, true, false},
    };
    for (const Case& c : cases) {
        // Capturing c by reference works because askyesno below runs the nested loop in which this
        // step executes, before the loop advances to the next case.
        when_open([&c](Dialog* d) {
            for (Qt::Key key : c.keys) press(d, {key});
            if (c.close) d->close();
        });
        // The default as a number and the key count identify the failing case.
        EXPECT_EQ(askyesno(owner.get(), "t", "m", c.default_answer), c.expected)
            << int(c.default_answer) << " keys " << c.keys.size();
    }
}

TEST_F(Dialogs, NoticesReturnOkAndGiveFocusBack) {
    auto entry = new QLineEdit(owner.get());
    entry->show();
    owner->activateWindow();
    entry->setFocus();
    // Activation and focus arrive as events, so they must be processed before the assertion.
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), entry);

    when_open([](Dialog* d) {
        EXPECT_TRUE(d->modal());
        // The default button holds the focus, which is why a bare Return acknowledges the notice.
        EXPECT_EQ(d->focusWidget(), d->default_button());
        press(d, {Qt::Key_Return});
    });
    EXPECT_EQ(showerror(owner.get(), "t", "m"), "ok");
    // Focus goes back to the owner's entry only after the close has been processed.
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), entry);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // The widget that had the focus disappears meanwhile: nothing to give back, nothing fails.
    when_open([entry](Dialog* d) {
        // The widget that held focus is destroyed while the notice is open. The notice must still
        // answer "ok", even when dismissed with Escape.
        delete entry;
        press(d, {Qt::Key_Escape});
    });
    EXPECT_EQ(showinfo(owner.get(), "t", "m"), "ok");
}

// The outer dialog's step opens an inner dialog owned by the outer one. Closing the inner dialog
// must leave the outer one as the active modal widget, and Escape there makes askyesno answer
// false.
TEST_F(Dialogs, NestedDialogGivesTheGrabBackToItsOpener) {
    when_open([this](Dialog* outer) {
        // The inner step is queued before showinfo blocks, so it runs inside the inner dialog's
        // loop, not the outer one.
        when_open([outer](Dialog* inner) {
            EXPECT_NE(inner, outer);
            press(inner, {Qt::Key_Return});
        });
        showinfo(outer, "inner", "m");
        EXPECT_EQ(QApplication::activeModalWidget(), outer);
        press(outer, {Qt::Key_Escape});
    });
    EXPECT_FALSE(askyesno(owner.get(), "outer", "m"));
}

TEST_F(Dialogs, LongMessagesScrollInATextArea) {
    // The helper builds a string of exactly chars characters, breaks of them newlines. For
    // example, with(750, 12) is 738 letters plus 12 newlines, where each newline is inserted after
    // a 'b' at every third position.
    auto with = [](int chars, int breaks) {
        std::string text(std::size_t(chars - breaks), 'a');
        for (int i = 0; i < breaks; ++i) text[std::size_t(i) * 3] = 'b', text.insert(std::size_t(i) * 3 + 1, "\n");
        return text;
    };
    // Together, these cases put the label limit at 750 characters and 12 line breaks. Going one
    // over either limit, as with 751 characters or 13 breaks, switches to a text area.
    EXPECT_FALSE(Notice::needs_text_area(with(750, 12)));
    EXPECT_TRUE(Notice::needs_text_area(with(751, 12)));
    EXPECT_TRUE(Notice::needs_text_area(with(40, 13)));
    EXPECT_FALSE(Notice::needs_text_area(std::string(750, 'a')));
    // Characters, not bytes: 750 accented letters still fit a label.
    std::string accents;
    // Each accented letter is two bytes, so the string is 1500 bytes but only 750 characters, and
    // it stays at the limit.
    for (int i = 0; i < 750; ++i) accents += "\xc3\xa9";
    EXPECT_FALSE(Notice::needs_text_area(accents));

    bool area = false;
    when_open([&area](Dialog* d) {
        // The message widget becomes a ReadOnlyText because with(751, 3) is over the limit by
        // length alone.
        area = qobject_cast<ReadOnlyText*>(static_cast<Notice*>(d)->message_widget()) != nullptr;
        press(d, {Qt::Key_Return});
    });
    showerror(owner.get(), "t", with(751, 3));
    EXPECT_TRUE(area);
}

// The label holding the path must be no wider than 490 pixels in a notice or 450 in a prompt. The
// rows it is tall enough for, multiplied by its width, must cover the path's full pixel advance.
TEST_F(Dialogs, AWordLongerThanTheLineIsBrokenNotCutOff) {
    // Backslashes offer no line break: a Windows path is one long word.
    const std::string path = "\\Users\\" + std::string(70, 'x') + "\\AppData\\Local\\Carvenne\\catalogue.sqlite3";
    for (bool prompt : {false, true}) {
        when_open([&](Dialog* d) {
            QLabel* label = nullptr;
            for (QLabel* each : d->findChildren<QLabel*>())
                if (each->text() == QString::fromStdString(path)) label = each;
            ASSERT_NE(label, nullptr);
            QFontMetrics metrics(label->font());
            EXPECT_LE(label->width(), prompt ? 450 : 490);
            // The lines the label has room for hold the whole path.
            int lines = label->height() / metrics.lineSpacing();
            EXPECT_GE(lines * label->width(), metrics.horizontalAdvance(QString::fromStdString(path)));
            press(d, {Qt::Key_Escape});
        });
        if (prompt)
            askstring(owner.get(), "t", path);
        else
            showerror(owner.get(), "t", path);
    }
}

TEST_F(Dialogs, CentringClampsToTheScreen) {
    const QRect screen(0, 0, 800, 600);
    struct Case {
        QRect owner;
        QSize size;
        QPoint expected;
    };
    // The dialog is centred on its owner, then kept on screen. In the first case, x = 100 +
    // (500-201)/2 = 249 and y = 100 + (400-101)/2 = 249. In the third case, x = 550 would end at
    // 850, so it becomes 800-300 = 500. In the fourth case, y = -150 becomes 0, even though the
    // dialog is taller than the screen.
    const Case cases[] = {
        {{100, 100, 500, 400}, {201, 101}, {249, 249}},
        {{0, 0, 100, 100}, {301, 50}, {0, 25}},       // would start left of the screen
        {{600, 500, 200, 100}, {300, 300}, {500, 300}},  // would run off right and bottom
        {{100, 100, 500, 400}, {300, 900}, {200, 0}},     // taller than the screen
    };
    // The width is streamed so the failing case can be identified.
    for (const Case& c : cases) EXPECT_EQ(center_position(c.owner, c.size, screen), c.expected) << c.size.width();

    QPoint placed;
    QSize size;
    when_open([&](Dialog* d) {
        placed = d->pos();
        size = d->size();
        press(d, {Qt::Key_Escape});
    });
    askyesno(owner.get(), "t", "m");
    // The live dialog must land where the same function puts it, given its own size, the owner's
    // geometry and the owner's screen.
    EXPECT_EQ(placed, center_position(owner->geometry(), size, owner->screen()->geometry()));
}

// With an owner that was never shown, the dialog has no parent, yet it still answers normally.
TEST_F(Dialogs, OwnerNotShownStillWorksUnattached) {
    QWidget hidden;
    bool attached = true;
    when_open([&](Dialog* d) {
        attached = d->parentWidget() != nullptr;
        press(d, {Qt::Key_Return});
    });
    EXPECT_TRUE(askyesno(&hidden, "t", "m"));
    EXPECT_FALSE(attached);
}

// A title given as a message follows each locale change. A title given as a plain string stays
// fixed across language changes.
TEST_F(Dialogs, CaptionFollowsTheLanguage) {
    auto window = new NightWindow(owner.get());
    window->title(msg("t_title"));
    window->show();
    EXPECT_EQ(window->title(), QStringLiteral("Titre"));
    locale().change("es");
    EXPECT_EQ(window->title(), QStringLiteral("Titulo"));
    window->title(std::string("plain"));
    locale().change("en");
    EXPECT_EQ(window->title(), QStringLiteral("plain"));
    // The guard turns null when the window is deleted. Closing only posts the deletion, so the
    // deferred-delete events are delivered explicitly.
    QPointer<NightWindow> guard(window);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    // A locale change after the window is gone must skip it rather than reach the deleted object.
    locale().change("fr");  // the destroyed window is skipped
}

TEST_F(Dialogs, WindowsOverAShownOwnerAreItsTransients) {
    // The dialog type is what makes Qt write the transient-for hint on X11 and set the owner on
    // Windows; a plain window falls behind its owner at the first click.
    auto window = new NightWindow(owner.get());
    window->show();
    EXPECT_EQ(window->windowType(), Qt::Dialog);
    ASSERT_TRUE(window->windowHandle());
    EXPECT_EQ(window->windowHandle()->transientParent(), owner->windowHandle());
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    window->destroy();
    // A second argument of false makes a top-level Qt::Window instead of a dialog over the owner.
    NightWindow alone(owner.get(), false);
    EXPECT_EQ(alone.windowType(), Qt::Window);
}

TEST_F(Dialogs, TitleBarsOfferOnlyWhatTheWindowCanDo) {
    // The window manager draws the buttons the flags name: a window over its owner never
    // minimises, and maximises exactly when its size can change.
    struct Case {
        const char* name;
        std::function<NightWindow*(QWidget*)> make;
    };
    const Case cases[] = {
        {"scan progress", [](QWidget* o) { return new ScanWindow(o); }},
        {"task progress", [](QWidget* o) { return new CatalogueTaskWindow(o, msg("t_title")); }},
        {"reading", [](QWidget* o) { return new ReadingWindow(o, msg("t_title"), std::string("texte"), 40, 6); }},
        {"tags", [](QWidget* o) {
             return new TagDialog(o, {{1, "Lu", 0}}, 1, [](const TagChanges&, const std::vector<std::string>&) {
                 return false;
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NightWindow* window = c.make(owner.get());
        window->show();
        QCoreApplication::processEvents();
        Qt::WindowFlags flags = window->windowFlags();
        EXPECT_EQ(window->windowType(), Qt::Dialog);
        EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
        EXPECT_TRUE(flags & Qt::WindowTitleHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        // A window counts as resizable exactly when its minimum and maximum sizes differ, and the
        // maximise button must match that.
        bool resizable = window->minimumSize() != window->maximumSize();
        EXPECT_EQ(bool(flags & Qt::WindowMaximizeButtonHint), resizable);
        ASSERT_TRUE(window->windowHandle());
        EXPECT_EQ(window->windowHandle()->transientParent(), owner->windowHandle());
        // The qualified call runs NightWindow's own destroy, not any override in the subclass.
        window->NightWindow::destroy();
    }
    // A modal dialog too, and set after it is shown, a fixed frame leaves the window shown.
    when_open([](Dialog* dialog) {
        EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_TRUE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
        // Changing window flags on a shown Qt widget hides it, so the check below confirms the
        // dialog is visible again with the maximise button gone.
        dialog->frame(NightWindow::Frame::fixed);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
        // Cancelling ends askstring's loop, so the call below returns.
        dialog->cancel();
    });
    askstring(owner.get(), msg("t_title"), msg("t_title"));
    // Standing alone, a window keeps the platform's whole title bar.
    NightWindow alone(owner.get(), false);
    alone.frame(NightWindow::Frame::fixed);
    // A standalone window does not customise its frame, even when set to fixed.
    EXPECT_FALSE(alone.windowFlags() & Qt::CustomizeWindowHint);
}

// A dialog whose body is one plain wrapped label with a minimum width, as the longer questions have.
class WrappedQuestion final : public Dialog {
public:
    // The label field is public so the test can measure the label after the dialog builds its
    // body.
    WrappedQuestion(QWidget* parent, QString text) : Dialog(parent, msg("t_title")), text_(std::move(text)) {}
    QLabel* label = nullptr;

protected:
    QWidget* body(QWidget* frame) override {
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
        label = new QLabel(text_, frame);
        label->setWordWrap(true);
        // The 300-pixel floor on the label is what sets the dialog's smallest width in the test
        // below.
        label->setMinimumWidth(300);
        layout->addWidget(label);
        return nullptr;
    }

private:
    QString text_;
};

// At 8 and at 16 points, the label must be at least as tall as its wrapped text needs. This is
// checked at the dialog's opening size, at its minimum size, and at twice the minimum width.
TEST_F(Dialogs, AtItsSmallestADialogKeepsEveryWrappedLine) {
    QString text;
    for (int i = 0; i < 14; ++i) text += QStringLiteral("Le catalogue est endommagé et ne peut pas être ouvert. ");
    for (int points : {8, 16}) {
        SCOPED_TRACE(points);
        WrappedQuestion dialog(owner.get(), text);
        QFont font = dialog.font();
        font.setPointSize(points);
        dialog.setFont(font);
        when_open([&dialog](Dialog*) {
            for (QSize size : {dialog.size(), dialog.minimumSize()}) {
                dialog.resize(size);
                QCoreApplication::processEvents();
                QLabel* label = dialog.label;
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << dialog.width() << "x" << dialog.height();
            }
            // Grown wider, it needs fewer lines and may be shorter again.
            dialog.resize(dialog.minimumWidth() * 2, dialog.minimumHeight());
            QCoreApplication::processEvents();
            EXPECT_GE(dialog.label->height(), dialog.label->heightForWidth(dialog.label->width()));
            dialog.cancel();
        });
        // run() opens the stack-allocated dialog modally, and the queued step executes inside that
        // loop.
        dialog.run();
    }
}

// hold_owner marks the window modal without setting a Qt modal window. Typing and double-clicks
// into the owner are dropped, while the held widget takes input. The owner's close request still
// arrives, and is counted once here.
TEST_F(Dialogs, HoldingTheOwnerDropsItsInputButLetsItsCloseRequestThrough) {
    auto* field = new QLineEdit(owner.get());
    field->show();
    QApplication::setActiveWindow(owner.get());
    field->setFocus();
    struct CloseCount : QObject {
        int closes = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() != QEvent::Close) return false;
            ++closes;
            // Ignoring and consuming the close event keeps the owner open while still counting the
            // request.
            event->ignore();
            return true;
        }
    } close_count;
    owner->installEventFilter(&close_count);

    auto* window = new NightWindow(owner.get());
    auto* inside = new QLineEdit(window);
    window->hold_owner(inside);
    EXPECT_TRUE(window->modal());
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
    QTest::keyClicks(field, QStringLiteral("abc"));
    QTest::mouseDClick(field, Qt::LeftButton);
    EXPECT_TRUE(field->text().isEmpty());
    QTest::keyClicks(inside, QStringLiteral("xy"));
    EXPECT_EQ(inside->text(), QStringLiteral("xy"));
    owner->close();
    EXPECT_EQ(close_count.closes, 1);

    // Gone, it gives back the input and the focus.
    window->destroy();
    EXPECT_EQ(QApplication::focusWidget(), field);
    QTest::keyClicks(field, QStringLiteral("abc"));
    EXPECT_EQ(field->text(), QStringLiteral("abc"));
    // The owner outlives this stack object, so the filter must be removed before the object goes
    // out of scope.
    owner->removeEventFilter(&close_count);
}

// The reading window is visible as soon as it is built and is not modal.
TEST_F(Dialogs, ReadingWindowShowsItsTextAndEscapeClosesIt) {
    QPointer<ReadingWindow> window =
        new ReadingWindow(owner.get(), msg("t_title"), std::string("une longue liste"), 40, 6);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->title(), QStringLiteral("Titre"));
    EXPECT_FALSE(window->modal());
    auto* text = window->findChild<ReadOnlyText*>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("une longue liste"));
    // At its smallest, at any text size, lines of a readable length.
    for (int points : {8, 20}) {
        QFont font = window->font();
        font.setPointSize(points);
        window->setFont(font);
        // Resizing to 1x1 is held at the window's minimum size, which is the size the checks
        // measure.
        window->resize(1, 1);  // held at its minimum
        QCoreApplication::processEvents();
        QFontMetrics metrics(text->font());
        // The viewport at its minimum must fit MIN_CHARS average characters across and MIN_LINES
        // lines down, at both font sizes.
        EXPECT_GE(text->viewport()->width(), metrics.averageCharWidth() * ReadingWindow::MIN_CHARS) << points;
        EXPECT_GE(text->viewport()->height(), metrics.lineSpacing() * ReadingWindow::MIN_LINES) << points;
    }
    QTest::keyClick(text, Qt::Key_Escape);
    // After Escape the window is either deleted or hidden, and the guard covers both cases.
    EXPECT_TRUE(!window || !window->isVisible());
}

// Queued answers are consumed in order, one per call, without showing a dialog. Each call is
// recorded with its kind, its title already localized, and its message.
TEST_F(Dialogs, QueuedAnswersAreRecorded) {
    testing::queue_yes_no_answer(true);
    testing::queue_string_answer(std::nullopt);
    testing::queue_acknowledgement();
    EXPECT_TRUE(askyesno(owner.get(), msg("t_title"), "question?"));
    EXPECT_FALSE(askstring(owner.get(), "t", "p").has_value());
    EXPECT_EQ(showerror(owner.get(), "t", "boom"), "ok");
    const auto& asked = testing::asked_dialogs();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].kind, "askyesno");
    EXPECT_EQ(asked[0].title, QStringLiteral("Titre"));
    EXPECT_EQ(asked[2].message, QStringLiteral("boom"));
    testing::queue_acknowledgement();
    // A queued acknowledgement does not match a yes/no question, and the mismatch throws.
    EXPECT_THROW(askyesno(owner.get(), "t", "m"), std::logic_error);
    // Clearing the queue leaves no stale answer behind, whether or not the failing call consumed
    // it.
    testing::clear_dialogs();
}

TEST(Chrome, ColorrefAndTintOffWindows) {
    EXPECT_EQ(colorref(INK), 0x151707u);
    EXPECT_EQ(colorref(TEXT), 0xD5EAF5u);
    QWidget window;
#ifndef _WIN32
    // Outside Windows, tint_title reports that the title bar was not tinted.
    EXPECT_FALSE(tint_title(&window));
#endif
}

}  // namespace
}  // namespace ombrelis::ui
