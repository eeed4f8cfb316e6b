/*
 * Hands a call to the application object as a queued event, so it runs in that object's thread,
 * never inside the caller.
 */
#include "core/async/event_loop.h"

#include "core/errors.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace zantrel {

void postToEventLoop(std::function<void()> call)
{
    QObject *const context = QCoreApplication::instance();
    if (!context) {
        throw StateError(QStringLiteral("no event loop to deliver to"));
    }
    QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}

} // namespace zantrel
