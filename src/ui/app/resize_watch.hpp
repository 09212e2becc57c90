#pragma once
// Calls a function whenever a widget changes size; lives as long as the widget. Event thread only.
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <functional>
#include <utility>

namespace ombrelis::ui {

class ResizeWatch final : public QObject {
public:
    ResizeWatch(QWidget* watched, std::function<void()> on_resize)
        : QObject(watched), on_resize_(std::move(on_resize)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) on_resize_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> on_resize_;
};

}  // namespace ombrelis::ui
