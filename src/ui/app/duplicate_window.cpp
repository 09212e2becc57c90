// The duplicate window, its issues window, its row menu, and the main window's commands that
// open it and learn that it closed.
#include "ui/app/duplicate_window.hpp"

#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "core/failures.hpp"
#include "ui/app/duplicate_model.hpp"
#include "ui/app/row_menus.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/night.hpp"
#include "ui/night_menu.hpp"

namespace ombrelis::ui {

namespace {

// The window's opening size, set before it is centred; WRAP caps the width of every wrapped label
// so long scopes and summaries break into lines instead of widening the window.
constexpr int WIDTH = 1120;
constexpr int HEIGHT = 580;
constexpr int WRAP = 1050;
// Column widths and their minimums; no column stretches.
constexpr int COLUMN_WIDTHS[DUPLICATE_COLUMNS] = {300, 500, 95, 180};
// The per-column floor enforced by the header's resize handler in build_table; the smallest of
// them, 85, becomes the header's own minimum section size so that Qt never blocks a column's
// larger floor.
constexpr int COLUMN_MINIMUMS[DUPLICATE_COLUMNS] = {210, 390, 85, 135};

// The issue categories in the order the summary counts them.
constexpr const char* SUMMARY_ORDER[] = {"offline", "missing", "error", "changed"};

// Looks the category up in ISSUE_LABELS; an unknown category falls back to a message keyed by the
// category string itself.
Message issue_label(std::string_view category) {
    for (const IssueLabel& label : ISSUE_LABELS)
        if (category == label.category) return msg(label.label);
    return msg(std::string(category));
}

// Word-wrapped, left-aligned and selectable with the mouse, no wider than WRAP pixels.
Label* wrapped_label(QWidget* parent, const Text& text) {
    auto* label = new Label(parent, text);
    label->setWordWrap(true);
    label->setMaximumWidth(WRAP);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

// --- texts ---

Message extensions_text(const ExtensionCriterion& extension) {
    // Nothing chosen (monostate) means every extension, a single string becomes a one-item list,
    // and an empty list means none. The list is then sorted and deduplicated: {"pdf", "epub",
    // "pdf", ""} becomes ["", "epub", "pdf"], shown as the no-extension label, ".epub", ".pdf".
    std::vector<std::string> list;
    if (std::holds_alternative<std::monostate>(extension)) return msg("toutes_les_extensions");
    if (auto* one = std::get_if<std::string>(&extension)) list.push_back(*one);
    if (auto* many = std::get_if<std::vector<std::string>>(&extension)) list = *many;
    if (list.empty()) return msg("aucune_extension");
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    std::vector<Value> parts;
    for (const std::string& ext : list) parts.push_back(ext.empty() ? Value(msg("sans_extension")) : Value("." + ext));
    return join(", ", std::move(parts));
}

Message duplicates_summary(const Result& result) {
    // Affected files counts every copy in every group, so two groups of 3 and 2 copies give 5.
    std::int64_t files = 0;
    for (const auto& group : result.groups) files += std::int64_t(group.size());
    std::vector<Value> counts;
    // One count per category in SUMMARY_ORDER, zeros included, and issues of any other category
    // are not counted. Two offline issues and one error give offline 2 · missing 0 · error 1 ·
    // changed 0.
    for (const char* category : SUMMARY_ORDER) {
        auto count = std::count_if(result.issues.begin(), result.issues.end(),
                                   [&](const Issue& issue) { return issue.category == category; });
        counts.push_back(msg("label_value", {{"label", issue_label(category)}, {"value", std::int64_t(count)}}));
    }
    return msg("duplicates_summary", {{"groups", plural("groups_count", std::int64_t(result.groups.size()))},
                                      {"files", plural("affected_files", files)},
                                      {"issues", join(" · ", std::move(counts))}});
}

// Each issue is a heading line (category label · full path) followed by its message, and issues
// are separated by a blank line.
Message issues_text(const std::vector<Issue>& issues) {
    std::vector<Value> parts;
    for (const Issue& issue : issues) {
        Message heading = join(" · ", {issue_label(issue.category), Value(issue.row.full_path)});
        parts.push_back(join("\n", {heading, Text(issue.message).value()}));
    }
    return join("\n\n", std::move(parts));
}

// --- window ---

DuplicateWindow::DuplicateWindow(QWidget* main_window, const Catalogue& catalogue, const Platform& platform,
                                 RowMenus& row_menus, DuplicateView view, const Text& heading)
    : NightWindow(main_window), main_window_(main_window), catalogue_(catalogue), platform_(platform),
      row_menus_(row_menus) {
    frame(Frame::resizable);
    title(msg("doublons_exacts"));
    setMinimumSize(760, 400);

    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(12, 12, 12, 12);
    frame->setSpacing(0);

    // Scope and extension texts are set once here: they describe the view the check was started on
    // and do not follow later changes in the main window.
    scope_label_ = wrapped_label(this, msg("duplicates_scope", {{"scope", heading.value()}}));
    frame->addWidget(scope_label_);
    extensions_label_ =
        wrapped_label(this, msg("label_value", {{"label", msg("extensions")}, {"value", extensions_text(view.extension)}}));
    frame->addWidget(extensions_label_);
    frame->addSpacing(8);
    status_label_ = wrapped_label(this, msg("preparation_de_la_verification"));
    frame->addWidget(status_label_);
    frame->addSpacing(3);
    // Empty while the check runs; end or show_result fills it.
    summary_label_ = wrapped_label(this, std::string());
    frame->addWidget(summary_label_);
    frame->addSpacing(4);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 0);  // indeterminate: the phases have their own counts in the status
    bar_->setTextVisible(false);
    set_accessible_name(bar_, msg("preparation_de_la_verification"));
    frame->addWidget(bar_);
    frame->addSpacing(8);
    // The stretch factor 1 gives the table all the height the window gains when it is resized.
    frame->addWidget(build_table(), 1);

    frame->addSpacing(7);
    auto* caption = new Label(this, msg("chemin_de_la_copie_selectionnee"));
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    frame->addWidget(caption);
    path_field_ = new QLineEdit(this);
    path_field_->setReadOnly(true);
    set_accessible_name(path_field_, msg("chemin_de_la_copie_selectionnee"));
    caption->setBuddy(path_field_);
    frame->addWidget(path_field_);

    frame->addSpacing(8);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    cancel_button_ = new Button(this, msg("annuler_lanalyse"));
    issues_button_ = new Button(this, msg("voir_les_anomalies"));
    issues_button_->setEnabled(false);
    back_button_ = new Button(this, msg("retour_a_la_liste"));
    // autoDefault makes Return press whichever button has the focus.
    for (auto [button, name] : {std::pair{cancel_button_, "annuler_lanalyse"}, std::pair{issues_button_, "voir_les_anomalies"},
                                std::pair{back_button_, "retour_a_la_liste"}}) {
        button->setAutoDefault(true);  // Return presses the focused button
        set_accessible_name(button, msg(name));
    }
    buttons->addWidget(cancel_button_);
    buttons->addSpacing(5);
    buttons->addWidget(issues_button_);
    buttons->addStretch(1);
    buttons->addWidget(back_button_);
    frame->addLayout(buttons);
    const std::pair<QWidget*, const char*> named[] = {
        {scope_label_, "scope"},   {extensions_label_, "extensions"}, {status_label_, "status"},
        {summary_label_, "summary"}, {bar_, "progress"},             {table_, "table"},
        {path_field_, "path"},     {cancel_button_, "cancel"},         {issues_button_, "issues"},
        {back_button_, "back"}};
    for (auto [widget, name] : named) widget->setObjectName(QLatin1String(name));
    connect(cancel_button_, &QPushButton::clicked, this, [this] { cancel(); });
    connect(issues_button_, &QPushButton::clicked, this, [this] { show_issues(); });
    connect(back_button_, &QPushButton::clicked, this, [this] { request_close(); });

    // Locale changes reach the model directly, so group captions and headings are rendered again
    // in the new language.
    connect(&ui::locale(), &Locale::changed, model_, &DuplicateModel::retranslate);

    resize(WIDTH, HEIGHT);
    // Centred over the owner when it is visible, otherwise over the primary screen; the screen's
    // geometry bounds the position in both cases.
    QWidget* over = owner() && owner()->isVisible() ? owner() : nullptr;
    if (QScreen* screen = over ? over->screen() : QGuiApplication::primaryScreen())
        move(center_position(over ? over->geometry() : screen->geometry(), size(), screen->geometry()));

    // Started last, once every widget that poll and end write to exists.
    start(std::move(view));
}

// Cancels and joins the worker, so the thread never outlives the platform it holds a pointer to.
DuplicateWindow::~DuplicateWindow() { stop_worker(); }

void DuplicateWindow::take_input() {
    // The main window's input is held by this window, not by Qt's modality, so that its close
    // request still reaches the main window, which hands it to this one.
    hold_owner(table_);
}

void DuplicateWindow::text_changed() {
    // The path column is fitted to the copies only once results exist; during the check the width
    // from build_table stays.
    model_->retranslate();
    if (!running_) fit_path_column();
}

void DuplicateWindow::abandon() {
    // Joins the worker first, then marks the window closed so a later request_close does nothing;
    // no closed signal is emitted.
    stop_worker();
    running_ = false;
    closed_ = true;
    hide();
    deleteLater();
}

QWidget* DuplicateWindow::build_table() {
    table_ = scroll_tree(this, QAbstractItemView::SingleSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setRootIsDecorated(true);
    table_->setHeaderHidden(false);
    table_->setUniformRowHeights(false);
    set_accessible_name(table_, msg("doublons_exacts"));
    // Called at display time, so group lines follow the current text size: the main window's bold
    // font when it has text fonts, otherwise the table's font made bold.
    model_ = new DuplicateModel(this, [this] {
        if (TextFonts* fonts = text_fonts(main_window_)) return (*fonts)["bold"];
        QFont bold = table_->font();
        bold.setBold(true);
        return bold;
    });
    table_->setModel(model_);
    QHeaderView* header = table_->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    header->setMinimumSectionSize(*std::min_element(std::begin(COLUMN_MINIMUMS), std::end(COLUMN_MINIMUMS)));
    header->ensurePolished();
    // Each column starts at the larger of its preset width and its heading's size hint.
    for (int column = 0; column < DUPLICATE_COLUMNS; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        // Wide enough for its heading in every language and text size.
        header->resizeSection(column, std::max(COLUMN_WIDTHS[column], header->sectionSizeHint(column)));
    }
    // A column dragged below its floor snaps back: the size column dragged to 60 returns to 85.
    // The resize re-emits the signal with 85, which passes the test, so the handler does not loop.
    connect(header, &QHeaderView::sectionResized, this, [header](int column, int, int size) {
        if (column >= 0 && column < DUPLICATE_COLUMNS && size < COLUMN_MINIMUMS[column])
            header->resizeSection(column, COLUMN_MINIMUMS[column]);
    });
    // Both a selection change and a change of current line refresh the path field.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selection_changed(); });
    connect(table_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { selection_changed(); });

    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        // Only a press over a cell opens a menu (the viewport's coordinates).
        show_row_menu({table_->viewport(), point, table_->viewport()->mapToGlobal(point), false});
    });
    // Keyboard requests for a context menu open the same row menu as a right click.
    bind_context_keys(table_, [this](const ContextRequest& request) { show_row_menu(request); });
    return table_;
}

// The poll timer is single-shot: poll restarts it only while the check runs, so polls never
// overlap and stop by themselves after the final event.
void DuplicateWindow::start(DuplicateView view) {
    poll_ = new QTimer(this);
    poll_->setSingleShot(true);
    poll_->setInterval(POLL_MS);
    connect(poll_, &QTimer::timeout, this, &DuplicateWindow::poll);

    // The worker gets copies of the shared cancel flag and queue, so both threads hold them, plus
    // a pointer to the platform; that platform must outlive the worker, which stop_worker's join
    // ensures.
    const Platform* platform = &platform_;
    worker_ = std::thread([catalogue = catalogue_, view = std::move(view), platform, cancel = cancel_,
                           queue = queue_] {
        // Holds the single final event, put on the queue after every path through the try.
        DuplicateEvent last;
        try {
            // Runs on the worker thread and touches no widget: it only queues a progress event.
            auto progress = [&queue](const Message& phase, std::int64_t done, std::int64_t total) {
                DuplicateEvent event;
                event.kind = "progress";
                event.phase = phase;
                event.done = done;
                event.total = total;
                queue->put(std::move(event));
            };
            Result result = platform ? find_duplicates(catalogue, view, *cancel, progress, *platform)
                                     : find_duplicates(catalogue, view, *cancel, progress);
            last.kind = "done";
            last.result = std::make_shared<const Result>(std::move(result));
        } catch (const Cancelled&) {
            last.kind = "cancelled";
        } catch (const std::exception& failure) {
            last.kind = "failed";
            last.failure = error_text(failure);
        } catch (...) {
            last.kind = "failed";
            last.failure = msg("verification_incomplete");
        }
        queue->put(std::move(last));
    });
    poll_->start();
}

// Used by the destructor and abandon. After end has joined the thread, the join here is skipped,
// and setting the cancel flag is then harmless.
void DuplicateWindow::stop_worker() {
    if (poll_) poll_->stop();
    cancel_->store(true);
    if (worker_.joinable()) worker_.join();
}

void DuplicateWindow::poll() {
    // Drains everything queued since the last tick; progress only updates the status, and the
    // first final event hands over to end without restarting the timer.
    while (std::optional<DuplicateEvent> next = queue_->take()) {
        const DuplicateEvent& event = *next;
        if (event.kind == "progress") {
            // After a cancel request the status keeps saying that it is being cancelled.
            if (cancel_->load()) continue;
            status_label_->set_text(msg("duplicate_progress", {{"phase", *event.phase},
                                                              {"done", event.done},
                                                              {"total", event.total}}));
            continue;
        }
        end(event);
        return;
    }
    // After end, running_ is false and polling stops for good.
    if (running_) poll_->start();
}

void DuplicateWindow::end(const DuplicateEvent& event) {
    running_ = false;
    if (worker_.joinable()) worker_.join();  // it has put its last event: it is ending
    // Leaving the indeterminate range (0, 0) stops the busy animation before the bar is hidden.
    bar_->setRange(0, 1);
    bar_->hide();
    // The focus must not be left on a button about to be disabled.
    if (cancel_button_->hasFocus()) table_->setFocus(Qt::OtherFocusReason);
    cancel_button_->setEnabled(false);
    // Set when a close was requested during the check; running_ is now false, so request_close
    // really closes this time.
    if (closing_) {
        request_close();
        return;
    }
    // The flag is tested as well as the kind: a check that still finished "done" after a cancel
    // request is reported as cancelled and its results are dropped.
    if (cancel_->load() || event.kind == "cancelled") {
        status_label_->set_text(msg("analyse_annulee_aucun_resultat_pour_cette"));
        return;
    }
    if (event.kind == "failed") {
        status_label_->set_text(msg("verification_incomplete"));
        summary_label_->set_text(Text(event.failure));
        return;
    }
    // Only a "done" event reaches here, and it always carries a result.
    show_result(*event.result);
}

void DuplicateWindow::show_result(const Result& result) {
    // Local time of the result's arrival; the status says complete when there are no issues, and
    // incomplete otherwise.
    QString time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    status_label_->set_text(
        msg("duplicate_finished", {{"status", msg(result.issues.empty() ? "verification_terminee" : "verification_incomplete_2")},
                                   {"time", time.toStdString()}}));
    summary_label_->set_text(duplicates_summary(result));
    // Kept for the issues window, which may be opened later.
    issues_ = result.issues;
    issues_button_->setEnabled(!issues_.empty());
    model_->set_groups(result.groups);
    // A group's caption runs across the line: the tree column alone would cut it at large sizes.
    for (int group = 0; group < model_->rowCount(); ++group) table_->setFirstColumnSpanned(group, {}, true);
    table_->expandAll();
    fit_path_column();
    // Puts the current line on the first group; a group line has no copy, so the path field stays
    // empty.
    if (model_->rowCount() > 0) table_->setCurrentIndex(model_->index(0, 0));
}

// Widest full path in the table's font plus 18 px, never below PATH_MINIMUM: a widest path of 620
// px gives 638, one of 300 px gives 500.
void DuplicateWindow::fit_path_column() {
    QFontMetrics metrics(table_->font());
    int widest = 0;
    for (const auto& group : model_->groups())
        for (const Copy& copy : group) widest = std::max(widest, metrics.horizontalAdvance(to_qt(copy.row.full_path)));
    table_->header()->resizeSection(DUPLICATE_PATH, std::max(PATH_MINIMUM, widest + 18));
}

void DuplicateWindow::selection_changed() {
    // Group lines and an empty selection clear the field; moving the cursor to 0 keeps the start
    // of a long path in view.
    QModelIndexList rows = table_->selectionModel()->selectedRows(0);
    const Copy* copy = rows.isEmpty() ? nullptr : model_->copy(rows.front());
    path_field_->setText(copy ? to_qt(copy->row.full_path) : QString());
    path_field_->setCursorPosition(0);
}

void DuplicateWindow::show_row_menu(const ContextRequest& request) {
    // The results' row menu, never actionable here: the file actions only.
    row_menu_ = row_menus_.post_file_menu(
        table_, [this](const QModelIndex& index) { return model_->result_row(index); }, row_menu_, request);
}

// Only one issues window at a time: the QPointer becomes null once that window is deleted, so the
// next call opens a new one.
void DuplicateWindow::show_issues() {
    if (issues_.empty()) return;
    if (issues_window_) {
        issues_window_->raise();
        issues_window_->activateWindow();
        return;
    }
    issues_window_ = new ReadingWindow(this, msg("anomalies_de_la_verification"), issues_text(issues_), 100, 19);
}

void DuplicateWindow::cancel() {
    // Ignored once the check has ended or a cancel is already pending; the worker notices the flag
    // on its own, and end follows its final event.
    if (!running_ || cancel_->load()) return;
    cancel_->store(true);
    cancel_button_->setEnabled(false);
    status_label_->set_text(msg("annulation_en_cours"));
}

void DuplicateWindow::request_close() {
    // The closed_ guard makes repeated requests harmless. While the check runs, this only cancels;
    // end calls it again once the worker has stopped.
    if (closed_) return;
    if (running_) {
        closing_ = true;
        cancel();
        return;
    }
    closed_ = true;
    // Closes the row menu and the issues window before the window itself, then tells the main
    // window.
    if (auto* menu = qobject_cast<NightMenu*>(row_menu_.data())) menu->close_popup();
    if (issues_window_) issues_window_->destroy();
    destroy();
    Q_EMIT closed();
}

void DuplicateWindow::closeEvent(QCloseEvent* event) {
    // The window goes only once the worker has ended.
    event->ignore();
    request_close();
}

void DuplicateWindow::keyPressEvent(QKeyEvent* event) {
    // Escape behaves like the back button, including waiting for a running check.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        request_close();
        return;
    }
    NightWindow::keyPressEvent(event);
}

}  // namespace ombrelis::ui
