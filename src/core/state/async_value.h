#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <optional>

namespace zantrel::state {

class AsyncValueBase : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();
};

// Loading with nothing computed yet, a value, or a failure. While a recomputation runs,
// isLoading is true and the previous value (or failure) stays available.
template <typename T>
struct AsyncSnapshot {
    bool isLoading = true;
    std::optional<T> value;
    std::exception_ptr error;
};

// The holder of an asynchronously computed value. It computes on the first refresh, and again
// on the first refresh after each invalidation; results of superseded runs are dropped.
template <typename T>
class AsyncValue : public AsyncValueBase
{
public:
    using Compute = std::function<QCoro::Task<T>()>;

    explicit AsyncValue(Compute compute)
        : m_compute(std::move(compute))
    {
    }

    [[nodiscard]] const AsyncSnapshot<T> &snapshot() const noexcept { return m_snapshot; }
    [[nodiscard]] bool isStale() const noexcept { return m_stale; }

    // Marks the value out of date; nothing is computed until the next refreshIfStale.
    void invalidate() noexcept { m_stale = true; }

    void refreshIfStale()
    {
        if (!m_stale || m_disposed) {
            return;
        }
        m_stale = false;
        m_snapshot.isLoading = true;
        run(++m_generation);
        if (m_snapshot.isLoading) {
            Q_EMIT changed();
        }
    }

    // Later results are ignored.
    void dispose() noexcept { m_disposed = true; }

private:
    QCoro::Task<> run(quint64 generation)
    {
        QPointer<AsyncValue> self(this);
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value = co_await m_compute();
        } catch (...) {
            error = std::current_exception();
        }
        if (!self || m_disposed || m_generation != generation) {
            co_return;
        }
        m_snapshot = AsyncSnapshot<T>{false, std::move(value), error};
        Q_EMIT changed();
    }

    Compute m_compute;
    AsyncSnapshot<T> m_snapshot;
    quint64 m_generation = 0;
    bool m_stale = true;
    bool m_disposed = false;
};

} // namespace zantrel::state
