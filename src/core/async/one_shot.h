#pragma once

#include "core/async/event_loop.h"
#include "core/state/broadcast.h"

#include <QCoro/QCoroTask>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

namespace zantrel {

// A result that is completed at most once, with a value or a failure, and awaited by one
// coroutine for a bounded time. Completions after the first, or after the time-out, are
// ignored. The waiter resumes from the event loop, never inside complete() or fail(), so
// whatever signal handler completes it has returned before the waiter goes on.
template <typename T>
class OneShot
{
public:
    OneShot()
        : m_state(std::make_shared<State>())
    {
    }

    // Copies share one result, so a callback can hold one while a coroutine awaits another.
    OneShot(const OneShot &) = default;
    OneShot &operator=(const OneShot &) = default;

    bool complete(T value)
    {
        if (m_state->done) {
            return false;
        }
        m_state->value = std::move(value);
        finish(m_state);
        return true;
    }

    bool fail(std::exception_ptr failure)
    {
        return failWith(m_state, std::move(failure));
    }

    template <typename E>
    bool fail(E failure)
    {
        return fail(std::make_exception_ptr(std::move(failure)));
    }

    [[nodiscard]] bool isCompleted() const noexcept { return m_state->done; }

    // The result, or timeoutFailure when nothing came within the time-out. Pass a named
    // failure: GCC 12 mishandles temporaries with destructors inside a co_await expression.
    QCoro::Task<T> wait(std::chrono::milliseconds timeout, const std::exception_ptr &timeoutFailure) const
    {
        const std::shared_ptr<State> state = m_state;
        QTimer timer;
        timer.setSingleShot(true);
        const auto expire = [state, timeoutFailure] { failWith(state, timeoutFailure); };
        QObject::connect(&timer, &QTimer::timeout, expire);
        timer.start(timeout);
        Awaiter awaiter{state};
        co_await awaiter;
        if (state->error) {
            std::rethrow_exception(state->error);
        }
        co_return std::move(*state->value);
    }

    // The result, however long it takes. Only for results that something else bounds.
    QCoro::Task<T> wait() const
    {
        const std::shared_ptr<State> state = m_state;
        Awaiter awaiter{state};
        co_await awaiter;
        if (state->error) {
            std::rethrow_exception(state->error);
        }
        co_return std::move(*state->value);
    }

private:
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool done = false;
    };

    struct Awaiter {
        std::shared_ptr<State> state;
        [[nodiscard]] bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> waiter) const noexcept { state->waiter = waiter; }
        void await_resume() const noexcept {}
    };

    static bool failWith(const std::shared_ptr<State> &state, std::exception_ptr failure)
    {
        if (state->done) {
            return false;
        }
        state->error = std::move(failure);
        finish(state);
        return true;
    }

    static void finish(const std::shared_ptr<State> &state)
    {
        state->done = true;
        if (const auto waiter = std::exchange(state->waiter, {})) {
            postToEventLoop([waiter] { waiter.resume(); });
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace zantrel
