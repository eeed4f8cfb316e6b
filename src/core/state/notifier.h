#pragma once

#include <QObject>

namespace zantrel::state {

// Signals live here because moc cannot handle templates.
class NotifierBase : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    // Emitted on every replacement of the state, even by an equal record.
    void stateChanged();
};

// Holds one immutable state record. The record is replaced as a whole, never changed in place.
template <typename S>
class Notifier : public NotifierBase
{
public:
    using State = S;

    [[nodiscard]] const S &state() const noexcept { return m_state; }

protected:
    explicit Notifier(S initial, QObject *parent = nullptr)
        : NotifierBase(parent)
        , m_state(std::move(initial))
    {
    }

    void setState(S state)
    {
        m_state = std::move(state);
        Q_EMIT stateChanged();
    }

private:
    S m_state;
};

} // namespace zantrel::state
