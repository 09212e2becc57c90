#include "ui/search_worker.hpp"

#include <QTimer>

#include "core/failures.hpp"
#include "core/store/word_index.hpp"

namespace ombrelis::ui {

namespace {
// How long the search worker keeps its connection open without searches.
constexpr auto IDLE_CLOSE = std::chrono::seconds(60);
}  // namespace

SearchWorker::SearchWorker(const Catalogue& catalogue, Answered answered, QObject* parent)
    : QObject(parent), catalogue_(catalogue), answered_(std::move(answered)) {
    searcher_ = std::thread([this] { search_loop(); });
    indexer_ = std::thread([this] { index_loop(); });
}

SearchWorker::~SearchWorker() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        cancel_ = true;
        index_stop_ = true;
    }
    wake_.notify_all();
    searcher_.join();
    indexer_.join();
}

std::uint64_t SearchWorker::request(SearchArgs args, std::int64_t page, std::int64_t page_size) {
    std::uint64_t ticket = ++next_ticket_;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        pending_ = Request{ticket, std::move(args), page, page_size};
        newest_ = ticket;
        // The search under way, if any, answers an older request: it stops rather than finish.
        cancel_ = true;
    }
    wake_.notify_all();
    outstanding_ = true;
    return ticket;
}

void SearchWorker::pause_index(bool paused) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        index_paused_ = paused;
        // A refresh under way ends after the rows it is writing; nobody waits for it here (a
        // restore's own discard of the index waits for its lock).
        if (paused) {
            index_stop_ = true;
            index_wanted_ = true;  // checked again once going on
        }
    }
    if (!paused) wake_.notify_all();
}

bool SearchWorker::indexing() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return index_running_ || (index_wanted_ && !index_paused_);
}

void SearchWorker::refresh_index() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        index_wanted_ = true;
    }
    wake_.notify_all();
}

bool SearchWorker::wait(int ms) {
    if (!outstanding_) return true;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    waiting_ = &loop;
    loop.exec();
    waiting_ = nullptr;
    return !outstanding_;
}

void SearchWorker::poll() {
    while (std::optional<SearchAnswer> answer = answers_.take()) {
        if (answer->ticket != next_ticket_) continue;  // superseded meanwhile
        outstanding_ = false;
        answered_(std::move(*answer));
    }
    // The answer may have asked for another page (outstanding again): wait() then goes on.
    if (waiting_ && !outstanding_) waiting_->quit();
}

void SearchWorker::search_loop() {
    for (;;) {
        Request r;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            auto asked = [this] { return stopping_ || pending_.has_value(); };
            if (!wake_.wait_for(hold, IDLE_CLOSE, asked)) {
                // Nothing typed for a while: the open files are let go.
                hold.unlock();
                kept_.close();
                hold.lock();
                wake_.wait(hold, asked);
            }
            if (stopping_) return;
            r = std::move(*pending_);
            pending_.reset();
            cancel_ = false;
        }
        auto superseded = [&] {
            std::lock_guard<std::mutex> hold(mutex_);
            return newest_ != r.ticket || stopping_;
        };
        SearchAnswer answer;
        answer.ticket = r.ticket;
        answer.page = r.page;
        try {
            for (;;) {
                r.args.limit = r.page_size + 1;
                r.args.offset = answer.page * r.page_size;
                answer.rows = search(catalogue_, r.args, &cancel_, &kept_);
                if (!answer.rows.empty() || answer.page == 0 || superseded()) break;
                --answer.page;
            }
        } catch (const std::exception& failure) {
            answer.rows.clear();
            answer.failure = error_text(failure);
        }
        if (superseded()) continue;
        answers_.put(std::move(answer));
        // Taken as soon as the event loop is free. The object outlives this thread (its
        // destructor joins it), and a call still queued then is dropped with it.
        QMetaObject::invokeMethod(this, [this] { poll(); }, Qt::QueuedConnection);
        // Searches narrowed by a stale index answer from the catalogue alone: bring it up to date.
        refresh_index();
    }
}

void SearchWorker::index_loop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(mutex_);
            wake_.wait(hold, [this] { return stopping_ || (index_wanted_ && !index_paused_); });
            if (stopping_) return;
            index_wanted_ = false;
            index_stop_ = false;
            index_running_ = true;
        }
        try {
            if (!word_index_current(catalogue_)) refresh_word_index(catalogue_, &index_stop_);
        } catch (const std::exception&) {
            // The index is only an aid: searches go on without it, and the next refresh tries again.
        }
        std::lock_guard<std::mutex> hold(mutex_);
        index_running_ = false;
    }
}

}  // namespace ombrelis::ui
