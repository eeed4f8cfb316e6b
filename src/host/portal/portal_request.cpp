#include "host/portal/portal_request.h"

#include "core/logging.h"
#include "host/portal/portal_names.h"
#include "host/portal/portal_object_signals.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QScopeGuard>

namespace zantrel::host {

PortalRequest::PortalRequest(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

QString PortalRequest::newToken()
{
    return QStringLiteral("zantrel%1").arg(++m_tokens);
}

// The Request object's path is known before the call, so its signal is listened to before it
// can come. A request given up while its call is under way finds its answer failed when the
// call returns, and touches nothing of the next one.
QCoro::Task<PortalRequest::Answer> PortalRequest::ask(const char *method, QVariantList arguments, QVariantMap options,
                                                      std::chrono::milliseconds timeout,
                                                      std::exception_ptr timeoutFailure)
{
    const QDeadlineTimer deadline(timeout);
    const quint64 asked = ++m_asked;
    const auto settle = qScopeGuard([this, asked] { m_settled = std::max(m_settled, asked); });
    const QString token = newToken();
    const QString sender = m_bus.baseService().mid(1).replace(u'.', u'_');
    m_answer = OneShot<Answer>();
    OneShot<Answer> answer = m_answer;
    listen(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));
    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, remoteDesktopInterface, QString::fromLatin1(method));
    call.setArguments(arguments);
    const QDBusPendingCall sent = m_bus.asyncCall(call, int(portalStepTimeout.count()));
    const QDBusMessage sentAnswer = co_await sent;
    if (!answer.isCompleted()) {
        const QDBusReply<QDBusObjectPath> reply(sentAnswer);
        if (!reply.isValid()) {
            answer.complete(Answer{2, {}, reply.error().message()});
        } else if (reply.value().path() != m_signals->path()) {
            // Portals older than 0.9 chose the path themselves.
            listen(reply.value().path());
        }
    }
    const std::chrono::milliseconds left(std::max<qint64>(0, deadline.remainingTime()));
    const Answer got = co_await answer.wait(left, timeoutFailure);
    qCDebug(hostLog) << "portal response" << method << got.code;
    if (!got.callError && asked == m_asked) {
        delete m_signals; // answered: nothing left to withdraw
    }
    co_return got;
}

// Signals come queued: one for a request already let go can still arrive, and completes only
// that request's answer.
void PortalRequest::listen(const QString &path)
{
    delete m_signals;
    m_signals = new PortalObjectSignals(path, requestInterface, m_bus);
    QObject::connect(m_signals, &PortalObjectSignals::Response, m_signals,
                     [answer = m_answer](uint code, const QVariantMap &results) mutable {
                         answer.complete(Answer{code, results, std::nullopt});
                     });
}

void PortalRequest::end(const std::exception_ptr &failure)
{
    m_answer.fail(failure);
}

void PortalRequest::withdraw(const std::exception_ptr &failure)
{
    if (m_signals) {
        m_signals->asyncCall(QStringLiteral("Close"));
        delete m_signals;
    }
    m_answer.fail(failure);
}

} // namespace zantrel::host
