#pragma once

#include "core/async/one_shot.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QPointer>
#include <QVariantMap>

#include <chrono>
#include <exception>
#include <optional>

namespace zantrel::host {

class PortalObjectSignals;

// A step of the portal's without a dialog takes milliseconds, but the first call may start the
// portal, and D-Bus gives a service it starts 25 s to come up.
inline constexpr std::chrono::milliseconds portalStepTimeout = std::chrono::seconds(30);

// A RemoteDesktop portal method that answers later, through a Request object's Response
// signal, and the bounded wait for that answer. One at a time, on the application's thread.
class PortalRequest
{
public:
    // 0 granted, 1 the user cancelled, 2 ended otherwise; or the call's own failure.
    struct Answer
    {
        uint code = 2;
        QVariantMap results;
        std::optional<QString> callError;
    };

    explicit PortalRequest(QDBusConnection bus);

    // A token no other request or session of this process has had.
    [[nodiscard]] QString newToken();

    // Calls the method and waits, at most `timeout` in all, for its answer. Fails with
    // `timeoutFailure` when none came in time, or with what end() or withdraw() was given.
    [[nodiscard]] QCoro::Task<Answer> ask(const char *method, QVariantList arguments, QVariantMap options,
                                          std::chrono::milliseconds timeout, std::exception_ptr timeoutFailure);

    // Whether a request is under way: from ask() until it returns.
    [[nodiscard]] bool isUnderWay() const { return m_settled < m_asked; }

    // Ends the wait under way with this failure, unless its answer came first.
    void end(const std::exception_ptr &failure);

    // Ends the wait under way and withdraws the request: the portal takes down what it shows
    // for it (GNOME's dialog belongs to the request, not to the session).
    void withdraw(const std::exception_ptr &failure);

private:
    void listen(const QString &path);

    QDBusConnection m_bus;
    quint64 m_tokens = 0;
    quint64 m_asked = 0;   // requests asked
    quint64 m_settled = 0; // the latest that has returned
    QPointer<PortalObjectSignals> m_signals; // until the request is answered or withdrawn
    OneShot<Answer> m_answer;
};

} // namespace zantrel::host
