#pragma once
// Themed windows and the program's modal dialogs, used everywhere instead of the platform's
// message boxes. Event thread only. A modal dialog runs a nested event loop, so timers and
// polls of worker queues keep running while it waits for the user.
//
// Keyboard: Return activates the dialog's default button (a question's buttons answer Return
// themselves when focused), Escape and the window's close button cancel, Tab reaches every
// control, and the focused control is drawn with a teal ring.
#include <QPointer>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "ui/localized.hpp"
#include "ui/night.hpp"

class QAbstractItemView;
class QEventLoop;
class QKeyEvent;
class QLineEdit;

namespace ombrelis::ui {

// The colours of every plain text area and list box.
struct FieldColors {
    PaletteColor background;
    PaletteColor foreground;
    PaletteColor select_background;
    PaletteColor select_foreground;
    PaletteColor highlight_unfocused;
    PaletteColor highlight_focused;
};
inline constexpr FieldColors FIELD_COLORS{PANEL, TEXT, SELECTED, TEXT, LINE, TEAL};
// Gives a plain text area or list its field colours (the focus ring comes from the theme).
void use_field_colors(QWidget* widget);
// Gives the lines of a list room above and below their text for the borders that mark the
// selected and hovered line, which would otherwise be drawn over the text.
void use_roomy_lines(QAbstractItemView* view);
// The width of a field's border while it has the focus, thicker than at rest.
inline constexpr int FOCUSED_BORDER = 2;

// Activates the button (runs its action) and stops any further handling of the key event.
void invoke(QPushButton* button, QKeyEvent* event = nullptr);

// Where a window of the given size goes over its owner: centred (rounded down), then clamped so
// that it starts inside the screen; a window larger than the screen starts at the screen's edge.
QPoint center_position(const QRect& owner, const QSize& size, const QRect& screen);

// A top-level window in the night palette whose caption follows the interface language and is
// tinted on every show, and which can make itself modal and give back focus and the modal grab
// when it closes. Windows built directly on it place themselves (center), show themselves and
// call take_focus when they are to be modal.
class NightWindow : public QWidget {
    Q_OBJECT
public:
    // `parent`: its top-level window becomes the owner. With `attach` the window is a Qt child
    // of the parent, destroyed with it, and a transient of the owner: kept above it by the window
    // manager, without a taskbar entry of its own. Without, it stands alone.
    explicit NightWindow(QWidget* parent, bool attach = true);
    ~NightWindow() override;

    // What the title bar offers. A window over an owner never minimises on its own: a modal one
    // would leave the owner waiting for a window out of sight, and the platforms hide an owned
    // window with its owner anyway. A fixed window (progress) does not maximise either; a
    // resizable one does. Close stays, for the windows that refuse it to say why by not closing.
    // A window standing alone keeps the platform's full title bar.
    enum class Frame { fixed, resizable };
    void frame(Frame kind);
    // Remembers the caption source and shows its rendering.
    void title(const Text& text);
    QString title() const { return windowTitle(); }
    void translate();
    // Places the window over its owner, clamped to the screen, at its requested size.
    void center();
    // Makes the window modal (showing it if needed) and gives the focus to the widget, or to the
    // window itself. Call it instead of show() for a modal window.
    void take_focus(QWidget* widget = nullptr);
    // Like take_focus, but the owner's input is held back by this window itself rather than by
    // Qt's modality, which would also swallow the window manager's close request to the owner:
    // the owner then still hears it and can hand it over. A click on the owner brings this
    // window forward.
    void hold_owner(QWidget* widget = nullptr);
    // Closes the window; if it was modal, gives the modal grab and the focus back to what had
    // them before, when they still exist and are shown. The window is then deleted later.
    // (Hides QWidget's protected destroy(bool, bool), which only Qt itself calls.)
    void destroy();
    bool modal() const { return modal_; }
    QWidget* owner() const { return owner_; }

Q_SIGNALS:
    // Emitted by destroy, once grab and focus have been given back.
    void dismissed();

protected:
    // After each layout pass, the smallest window still holds every line of its wrapped texts.
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The close button destroys the window; windows that must refuse or delay override this.
    void closeEvent(QCloseEvent* event) override;
    // Set by Dialog: the caller owns the dialog, destroy does not delete it.
    bool delete_on_destroy_ = true;

private:
    class OwnerHold;
    QPointer<QWidget> owner_;
    QPointer<OwnerHold> owner_hold_;
    QPointer<QWidget> previous_focus_;
    QPointer<QWidget> previous_grab_;
    bool modal_ = false;
    bool destroyed_ = false;
    std::optional<Text> caption_;
};

// A window that shows a long text to read (errors, issues) beside its owner, not modal. Escape and
// its close button close it.
class ReadingWindow final : public NightWindow {
    Q_OBJECT
public:
    // `width_chars` by `height_lines` of text with a vertical scroll bar; the text follows
    // language changes. Placed over the owner and shown, the focus in its text.
    ReadingWindow(QWidget* parent, const Message& title, const Text& text, int width_chars, int height_lines);

    // Narrowed or shortened by hand, it still shows lines of a readable length.
    static constexpr int MIN_CHARS = 40;
    static constexpr int MIN_LINES = 5;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void keep_readable();
    ReadOnlyText* area_ = nullptr;
};

// The modal dialog pattern: a title line, a body, a button row; Return, Escape and the close
// button; centred over its owner; blocking until closed. Subclasses give the body and may replace
// the button row and the validation. Build it, then call run(), which returns once the dialog is
// closed; read `result` afterwards (null when cancelled).
class Dialog : public NightWindow {
    Q_OBJECT
public:
    Dialog(QWidget* parent, const Text& title);
    ~Dialog() override;

    // Lays out, shows modally and waits for the answer.
    void run();
    QVariant result;

    // Both take an optional event so that they can serve as key handlers.
    void ok(QEvent* event = nullptr);
    void cancel(QEvent* event = nullptr);
    QPushButton* default_button() const { return default_button_; }

protected:
    // Builds the content into the frame; returns the widget to focus first, or null.
    virtual QWidget* body(QWidget* frame) = 0;
    // Builds the button row and returns the default button; the base row is
    // "annuler" then the primary "valider" at the right edge.
    virtual QPushButton* buttonbox(QWidget* frame);
    // Whether the dialog may close on ok; subclasses set `result` here.
    virtual bool validate() { return true; }

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Text caption_source_;
    QPointer<QPushButton> default_button_;
    QEventLoop* loop_ = nullptr;
    bool closed_ = false;
};

// Asks for one line of text; the entry starts with the initial value selected.
class TextPrompt final : public Dialog {
    Q_OBJECT
public:
    TextPrompt(QWidget* parent, const Text& title, const Text& prompt, const QString& initial = {});
    QLineEdit* entry() const { return entry_; }

protected:
    QWidget* body(QWidget* frame) override;
    bool validate() override;

private:
    Text prompt_;
    QString initial_;
    QLineEdit* entry_ = nullptr;
};

// A message shown as an error, an information or a question.
class Notice final : public Dialog {
    Q_OBJECT
public:
    enum class Kind { error, info, question };
    enum class Answer { yes, no, ok };
    // Messages longer than these (counted on the French or plain text) scroll in a text area.
    static constexpr int MAX_LABEL_BREAKS = 12;
    static constexpr int MAX_LABEL_CHARS = 750;
    static bool needs_text_area(const Text& message);

    Notice(QWidget* parent, const Text& title, const Text& message, Kind kind, Answer default_answer);
    // Sets result to true and closes.
    void accept(QEvent* event = nullptr);
    // The area showing the message: a QLabel or a ReadOnlyText (after run has built it).
    QWidget* message_widget() const { return message_widget_; }

protected:
    QWidget* body(QWidget* frame) override;
    QPushButton* buttonbox(QWidget* frame) override;

private:
    Text message_;
    Kind kind_;
    Answer default_;
    QWidget* message_widget_ = nullptr;
};

// The ready-made dialogs; each blocks until closed.
// The entry's text as typed (possibly empty), or nothing when cancelled.
std::optional<QString> askstring(QWidget* parent, const Text& title, const Text& prompt,
                                 const QString& initial = {});
// True only when "oui" was chosen; "non", Escape and closing give false.
bool askyesno(QWidget* parent, const Text& title, const Text& message,
              Notice::Answer default_answer = Notice::Answer::yes);
// Both return "ok" once closed.
std::string showerror(QWidget* parent, const Text& title, const Text& message);
std::string showinfo(QWidget* parent, const Text& title, const Text& message);

namespace testing {
// What a ready-made dialog was asked to show, rendered in the language of the moment.
struct AskedDialog {
    std::string kind;  // "askstring", "askyesno", "showerror" or "showinfo"
    QString title;
    QString message;
};
// Queues the answer of the next ready-made dialog, which then records what it was asked and
// returns at once without showing anything. An askstring takes a string answer (nothing for a
// cancel), an askyesno a yes-no answer, showerror and showinfo an acknowledgement; a dialog
// whose queued answer is of another kind throws std::logic_error.
void queue_string_answer(std::optional<QString> answer);
void queue_yes_no_answer(bool answer);
void queue_acknowledgement();
// The dialogs answered from the queue so far; clear_dialogs empties queue and record.
const std::vector<AskedDialog>& asked_dialogs();
void clear_dialogs();
}  // namespace testing

}  // namespace ombrelis::ui
