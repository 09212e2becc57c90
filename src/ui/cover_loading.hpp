#pragma once
// One cover at a time on a worker thread, for the views that show covers (mosaic, detail pane).
// The worker gets a copy of the row and hands back only bytes and a message, through a
// thread-safe queue that a timer polls on the event thread; the displayable image is made there.
// A view tags each request with its generation and drops replies of an older one.
#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/covers/covers.hpp"
#include "core/store/search.hpp"

class QTimer;

namespace ombrelis::ui {

// Reads a row's cover fitted into the box. Runs on worker threads: it must touch no widget and
// keep no shared state.
using CoverSource = std::function<Cover(const ResultRow&, Box)>;
// The covers of the system's files, reached through the platform's volumes.
CoverSource platform_covers(const Platform& platform);

struct CoverReply {
    std::uint64_t generation = 0;
    // What the requester asked for (a tile's position, or nothing in particular).
    std::int64_t tag = 0;
    std::optional<std::string> png;
    std::optional<Message> message;
    // The source threw: no picture, for a reason nobody expected.
    bool failed = false;
};

class CoverLoading final : public QObject {
    Q_OBJECT
public:
    // `poll_ms`: how often the reply queue is looked at while a load runs.
    CoverLoading(QObject* parent, CoverSource source, int poll_ms, std::function<void(CoverReply)> arrived);
    ~CoverLoading() override;

    // Starts loading; only one load runs at a time (false when one is running already).
    bool start(std::uint64_t generation, std::int64_t tag, const ResultRow& row, Box box);
    bool running() const { return running_; }
    // Replies received so far that were started (a measure for tests).
    int started() const { return started_; }
    // Looks at the queue now (the timer does it on its own).
    void poll();

private:
    struct Queue {
        std::mutex mutex;
        std::deque<CoverReply> replies;
    };
    CoverSource source_;
    std::function<void(CoverReply)> arrived_;
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    QTimer* timer_ = nullptr;
    bool running_ = false;
    int started_ = 0;
};

}  // namespace ombrelis::ui
