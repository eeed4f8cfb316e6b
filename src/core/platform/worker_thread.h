#pragma once

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QException>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>

namespace zantrel::platform {

// Runs blocking work on a pool thread and resumes the awaiting coroutine on its own thread
// with the result, or with the work's own exception (QtConcurrent would wrap it).
template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> onWorkerThread(Work work, QThreadPool *pool = QThreadPool::globalInstance())
{
    try {
        co_return co_await QtConcurrent::run(pool, std::move(work));
    } catch (const QUnhandledException &wrapped) {
        if (wrapped.exception()) {
            std::rethrow_exception(wrapped.exception());
        }
        throw;
    }
}

} // namespace zantrel::platform
