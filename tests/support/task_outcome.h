#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace zantrel::test {

// What a task ended with. QCoro::waitFor swallows exceptions, so tests collect them here.
template <typename T>
struct TaskOutcome
{
    bool done = false;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr failure;

    // Rethrows the failure, for QVERIFY_THROWS_EXCEPTION and friends.
    void rethrow() const
    {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
};

template <typename T>
QCoro::Task<> collect(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome->value = true;
        } else {
            outcome->value = co_await std::move(task);
        }
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    outcome->done = true;
}

// Starts collecting; the outcome fills in as the event loop runs.
template <typename T>
std::shared_ptr<TaskOutcome<T>> startCollecting(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    collect(std::move(task), outcome);
    return outcome;
}

// Runs the event loop until the task ends or the time is up (check `done`).
template <typename T>
std::shared_ptr<TaskOutcome<T>> runToEnd(QCoro::Task<T> task, int timeoutMs = 10000)
{
    auto outcome = startCollecting(std::move(task));
    const QDeadlineTimer deadline(timeoutMs);
    while (!outcome->done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return outcome;
}

} // namespace zantrel::test
