/*
 * Owns a set of signal connections and cuts them when its lifetime or its content ends. Ownership
 * moves but is not shared, so each connection has one holder responsible for cutting it.
 */
#pragma once

#include <QMetaObject>
#include <QObject>

#include <initializer_list>
#include <utility>
#include <vector>

namespace zantrel {

// Connections to signals, cut together when cleared, replaced or destroyed: the listeners of
// one wait, or of one socket.
class SignalConnections
{
public:
    SignalConnections() = default;
    SignalConnections(std::initializer_list<QMetaObject::Connection> connections)
        : m_connections(connections)
    {
    }
    ~SignalConnections() { clear(); }

    SignalConnections(const SignalConnections &) = delete;
    SignalConnections &operator=(const SignalConnections &) = delete;
    // The source is left empty, so its destructor cuts nothing.
    SignalConnections(SignalConnections &&other) noexcept
        : m_connections(std::exchange(other.m_connections, {}))
    {
    }
    SignalConnections &operator=(SignalConnections &&other) noexcept
    {
        // Without this test, a self-move would cut the very connections it should keep.
        if (this != &other) {
            clear();
            m_connections = std::exchange(other.m_connections, {});
        }
        return *this;
    }

    void clear()
    {
        // The member is emptied before the first disconnect, so a repeated clear() finds nothing
        // to do.
        for (const auto &connection : std::exchange(m_connections, {})) {
            QObject::disconnect(connection);
        }
    }

private:
    std::vector<QMetaObject::Connection> m_connections;
};

} // namespace zantrel
