#pragma once

#include <QObject>

#include <memory>

namespace zantrel {

// Owns a QObject that may be deleted while one of its own signals is being handled
// (a socket, a job): deletion waits for the event loop.
struct DeleteLater {
    void operator()(QObject *object) const
    {
        if (object) {
            object->deleteLater();
        }
    }
};

template <typename T>
using LaterDeleted = std::unique_ptr<T, DeleteLater>;

} // namespace zantrel
