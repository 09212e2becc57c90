#pragma once
// Records what the widgets tell screen readers. Qt sends no accessibility event until a screen
// reader turns the platform's accessibility on, and only its platform interface can do that
// without one; that interface's headers are not on every build machine (the Windows prefix
// lacks them), so the tests that need the events skip where OMBRELIS_ACCESSIBILITY_EVENTS is unset.
// Every menu opened while a spy listens must have a name (what a screen reader announces as it
// opens): the spy fails the running test at its end otherwise.
// Event thread only; one spy at a time.
#include <QAccessible>
#include <QPointer>
#include <QString>

#include <vector>

#include <gtest/gtest.h>

#if OMBRELIS_ACCESSIBILITY_EVENTS
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#endif

namespace ombrelis::testing {

class AccessibilitySpy {
public:
    struct Event {
        QAccessible::Event type;
        QPointer<QObject> object;
        int child;
        // The name of the child the event is about (or of the object), read when it was sent.
        QString name;
        QAccessible::State changed;
    };

    static bool available() { return OMBRELIS_ACCESSIBILITY_EVENTS; }

    // The name a screen reader reads for the object (its accessible interface's), with or without
    // a spy listening.
    static QString spoken_name(QObject* object) {
        QAccessibleInterface* face = object ? QAccessible::queryAccessibleInterface(object) : nullptr;
        return face ? face->text(QAccessible::Name) : QString();
    }

    AccessibilitySpy() {
#if OMBRELIS_ACCESSIBILITY_EVENTS
        current() = this;
        previous_ = QAccessible::installUpdateHandler(&record);
        if (QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(true);
#endif
    }
    ~AccessibilitySpy() {
        for (const QString& menu : unnamed_menus_)
            ADD_FAILURE() << "a menu opened with no accessible name: " << menu.toStdString();
#if OMBRELIS_ACCESSIBILITY_EVENTS
        if (QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
            platform->setActive(false);
        QAccessible::installUpdateHandler(previous_);
        current() = nullptr;
#endif
    }
    AccessibilitySpy(const AccessibilitySpy&) = delete;
    AccessibilitySpy& operator=(const AccessibilitySpy&) = delete;

    std::vector<Event> events;

    // The events of one type, about one object (any object when null).
    std::vector<Event> of(QAccessible::Event type, const QObject* object = nullptr) const {
        std::vector<Event> found;
        for (const Event& e : events)
            if (e.type == type && (!object || e.object == object)) found.push_back(e);
        return found;
    }
    // Every event about this object.
    std::vector<Event> about(const QObject* object) const {
        std::vector<Event> found;
        for (const Event& e : events)
            if (e.object == object) found.push_back(e);
        return found;
    }
    void clear() { events.clear(); }

private:
    static AccessibilitySpy*& current() {
        static AccessibilitySpy* spy = nullptr;
        return spy;
    }
    static void record(QAccessibleEvent* event) {
        AccessibilitySpy* spy = current();
        if (!spy) return;
        Event e{event->type(), event->object(), event->child(), {}, {}};
        // Already the child's interface when the event names a child.
        if (QAccessibleInterface* target = event->accessibleInterface()) e.name = target->text(QAccessible::Name);
        if (event->type() == QAccessible::StateChanged)
            e.changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
        if (event->type() == QAccessible::PopupMenuStart && e.name.trimmed().isEmpty())
            spy->unnamed_menus_.push_back(event->object() ? QString::fromLatin1(event->object()->metaObject()->className())
                                                          : QStringLiteral("(no object)"));
        spy->events.push_back(e);
    }

    QAccessible::UpdateHandler previous_ = nullptr;
    // Kept through clear(): the check is on everything the spy heard.
    std::vector<QString> unnamed_menus_;
};

}  // namespace ombrelis::testing
