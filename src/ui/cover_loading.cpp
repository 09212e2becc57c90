#include "ui/cover_loading.hpp"

#include <QMetaObject>
#include <QThreadPool>

namespace ombrelis::ui {

CoverSource platform_covers(const Platform& platform) {
    const Platform* on = &platform;
    return [on](const ResultRow& row, Box box) {
        return load_cover(*on, CoverFile{row.root_path, row.volume, row.root_relative, row.relative, row.extension}, box);
    };
}

CoverLoading::CoverLoading(QObject* parent, CoverSource source, std::function<void(CoverReply)> arrived)
    : QObject(parent), source_(std::move(source)), arrived_(std::move(arrived)) {
    queue_->receiver = this;
}

// A load still running finishes on its worker into a queue nobody reads any more; calls it posted
// already are discarded with this object.
CoverLoading::~CoverLoading() {
    std::lock_guard lock(queue_->mutex);
    queue_->receiver = nullptr;
}

bool CoverLoading::start(std::uint64_t generation, std::int64_t tag, const ResultRow& row, Box box) {
    if (running_) return false;
    running_ = true;
    ++started_;
    // The worker keeps its own copies: the row, the source and the queue outlive the view if need be.
    auto work = [queue = queue_, source = source_, row = row, box, generation, tag] {
        CoverReply reply;
        reply.generation = generation;
        reply.tag = tag;
        try {
            Cover cover = source(row, box);
            reply.png = std::move(cover.png);
            reply.message = cover.message;
        } catch (...) {
            reply.failed = true;
        }
        std::lock_guard lock(queue->mutex);
        queue->replies.push_back(std::move(reply));
        if (CoverLoading* receiver = queue->receiver)
            QMetaObject::invokeMethod(receiver, [receiver] { receiver->poll(); }, Qt::QueuedConnection);
    };
    QThreadPool::globalInstance()->start(std::move(work));
    return true;
}

void CoverLoading::poll() {
    std::optional<CoverReply> reply;
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->replies.empty()) return;
        reply = std::move(queue_->replies.front());
        queue_->replies.pop_front();
    }
    running_ = false;
    if (arrived_) arrived_(std::move(*reply));
}

}  // namespace ombrelis::ui
