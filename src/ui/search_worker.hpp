#pragma once
// Runs the searches of the results list on a worker thread, so that the window never waits for
// one, and keeps the index of typed words current on a second worker.
//
// Only the newest request counts: a request made while another is queued replaces it, a search
// running when a newer request comes is interrupted, and an answer that a newer request
// superseded is dropped. A page found empty steps back until a page has rows or the first page is
// reached, as the list does. Answers reach the event thread through a queue, which a call posted
// to the event thread with each answer empties; the callback runs there. After each answer the index worker brings the index of typed words up to date if the
// catalogue has moved on (a synchronisation here or in another instance), never under the
// catalogue's write lock, and its refresh can be paused (backups and restores).
//
// The search worker keeps a connection to the catalogue from one search to the next for the pages
// that typed words narrow (SearchConnection), and closes it after a minute without searches.
//
// Threads: construct, request, pause and destroy on the event thread. The destructor stops both
// workers and joins them (a running search is interrupted; a refresh ends after the rows it is
// writing).
#include <QEventLoop>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/messages.hpp"
#include "core/store/search.hpp"
#include "ui/app/worker_queue.hpp"

namespace ombrelis::ui {

struct SearchAnswer {
    std::uint64_t ticket = 0;
    std::int64_t page = 0;                    // the page answered, after stepping back from empty ones
    std::vector<ResultRow> rows;
    std::optional<std::variant<Message, std::string>> failure;  // error_text of a failed search
};

class SearchWorker final : public QObject {
public:
    using Answered = std::function<void(SearchAnswer)>;
    // `answered` runs on the event thread with the answer of the newest request.
    SearchWorker(const Catalogue& catalogue, Answered answered, QObject* parent = nullptr);
    ~SearchWorker() override;
    SearchWorker(const SearchWorker&) = delete;
    SearchWorker& operator=(const SearchWorker&) = delete;

    // Searches `page` of pages of `page_size` rows (args.limit and args.offset are set from them);
    // returns the request's ticket.
    std::uint64_t request(SearchArgs args, std::int64_t page, std::int64_t page_size);
    // Whether the newest request is not answered yet.
    bool searching() const { return outstanding_; }
    // Pauses the index worker, asking a refresh under way to stop without waiting for it, or lets
    // it go on.
    void pause_index(bool paused);
    // Asks the index worker to check the index (after a synchronisation, say).
    void refresh_index();
    // Whether a refresh is under way or asked for and not paused (tools and tests).
    bool indexing() const;
    // Runs the polls until the newest request is answered or `ms` have passed (tools and tests).
    bool wait(int ms);

private:
    struct Request {
        std::uint64_t ticket;
        SearchArgs args;
        std::int64_t page;
        std::int64_t page_size;
    };
    void search_loop();
    void index_loop();
    void poll();

    // While wait() runs, its event loop, which the answer ends.
    QEventLoop* waiting_ = nullptr;
    const Catalogue& catalogue_;
    Answered answered_;
    bool outstanding_ = false;
    std::uint64_t next_ticket_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Request> pending_;
    std::uint64_t newest_ = 0;  // under mutex_
    bool stopping_ = false;
    bool index_wanted_ = false;
    bool index_paused_ = false;
    bool index_running_ = false;  // a refresh is under way (its connections open)
    std::atomic<bool> index_stop_{false};
    std::atomic<bool> cancel_{false};  // raised when a newer request supersedes the running search
    WorkerQueue<SearchAnswer> answers_;
    SearchConnection kept_;  // used by the search worker only
    std::thread searcher_;
    std::thread indexer_;
};

}  // namespace ombrelis::ui
