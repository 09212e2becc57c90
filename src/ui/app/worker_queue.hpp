#pragma once
// The first-in first-out queue by which a worker thread reports to the event thread, which polls
// it with a timer. Unbounded: the workers limit the rate of their own reports. Thread-safe.
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace ombrelis::ui {

template <typename Event>
class WorkerQueue {
public:
    void put(Event event) {
        std::lock_guard<std::mutex> hold(mutex_);
        events_.push_back(std::move(event));
    }
    // The oldest event, or none.
    std::optional<Event> take() {
        std::lock_guard<std::mutex> hold(mutex_);
        if (events_.empty()) return std::nullopt;
        Event event = std::move(events_.front());
        events_.pop_front();
        return event;
    }

private:
    std::mutex mutex_;
    std::deque<Event> events_;
};

}  // namespace ombrelis::ui
