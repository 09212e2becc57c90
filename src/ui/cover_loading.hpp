#pragma once
// One cover at a time on a worker thread, for the views that show covers (mosaic, detail pane).
// The worker gets a copy of the row and hands back only bytes and a message, through a
// thread-safe queue; as it puts its reply there it posts a call to `poll` on the event thread, so
// the reply is taken as soon as the event loop is free (no timer to wait for). The displayable
// image is made on the event thread. A view tags each request with its generation and drops
// replies of an older one.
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
    CoverLoading(QObject* parent, CoverSource source, std::function<void(CoverReply)> arrived);
    ~CoverLoading() override;

    // Starts loading; only one load runs at a time (false when one is running already).
    bool start(std::uint64_t generation, std::int64_t tag, const ResultRow& row, Box box);
    bool running() const { return running_; }
    // Replies received so far that were started (a measure for tests).
    int started() const { return started_; }
    // Takes a reply from the queue, if one is there, and hands it on (the worker's posted call
    // does it on its own).
    void poll();

private:
    struct Queue {
        std::mutex mutex;
        std::deque<CoverReply> replies;
        // Who is told of a reply; cleared under the mutex when the loader goes, so that a worker
        // finishing late never posts to a destroyed object.
        CoverLoading* receiver = nullptr;
    };
    CoverSource source_;
    std::function<void(CoverReply)> arrived_;
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    bool running_ = false;
    int started_ = 0;
};

}  // namespace ombrelis::ui
