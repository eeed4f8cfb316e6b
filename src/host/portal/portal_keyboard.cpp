#include "host/portal/portal_keyboard.h"

#include "core/logging.h"
#include "host/portal/desktop_layouts.h"
#include "host/portal/portal_key_plan.h"
#include "host/portal/portal_names.h"
#include "host/portal/portal_object_signals.h"
#include "host/portal/portal_texts.h"
#include "host/typing_steps.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <QCoreApplication>
#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroTimer>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QThread>

// The session is opened by one coroutine, step by step as the portal documents it: check the
// offer, create the session, select the keyboard, start (the consent dialog), prime the
// keyboard. A step the portal says no to ends the opening with its state; an opening given up
// meanwhile (ended, or the portal gone) stops at its next step without a word.

namespace zantrel::host {

namespace {

using namespace std::chrono_literals;

constexpr uint keyboardDevice = 1;

// A person reads the dialog and decides; a minute is ample for that, and a code waiting on the
// answer should not be typed much later than it was scanned.
constexpr auto defaultAnswerTimeout = 60s;
constexpr int stepTimeoutMs = int(portalStepTimeout.count());
// One key event: a local service that takes longer is stuck.
constexpr int keyTimeoutMs = 5000;
// A fresh session drops its first key event (KWin every time, mutter without another keyboard
// on the seat) and GNOME gives the focus back to the window only after the dialog has closed:
// a Shift tap goes first and the session counts as ready a moment later. 300 ms lost no key in
// the compositor tests; 0 lost the first one.
constexpr auto settleTime = 300ms;

// Ends the opening with this state, thrown by its steps.
struct SessionEnd
{
    PortalKeyboard::State state;
    QString detail;
};

// The opening was given up meanwhile.
struct Superseded
{
};

[[nodiscard]] QDBusMessage keysymCall(const QString &session, quint32 keysym, bool pressed)
{
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, remoteDesktopInterface,
                                                       QStringLiteral("NotifyKeyboardKeysym"));
    call.setArguments({QVariant::fromValue(QDBusObjectPath(session)), QVariantMap(), int(keysym), uint(pressed)});
    return call;
}

[[nodiscard]] QString sessionHandle(const QVariantMap &results)
{
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    return handle.userType() == qMetaTypeId<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                                : handle.toString();
}

} // namespace

PortalKeyboard::PortalKeyboard()
    : m_bus(QDBusConnection::sessionBus())
    , m_answerTimeout(defaultAnswerTimeout)
    , m_request(m_bus)
{
}

PortalKeyboard &PortalKeyboard::instance()
{
    // Never destroyed: the portal ends the session when the process's bus connection goes.
    static PortalKeyboard *const keyboard = [] {
        auto *made = new PortalKeyboard;
        made->moveToThread(QCoreApplication::instance()->thread());
        return made;
    }();
    return *keyboard;
}

void PortalKeyboard::open()
{
    {
        const QMutexLocker lock(&m_mutex);
        if (m_state == State::Opening || m_state == State::Ready) {
            return;
        }
        m_state = State::Opening;
        m_detail.clear();
    }
    QMetaObject::invokeMethod(this, &PortalKeyboard::begin, Qt::QueuedConnection);
}

PortalKeyboard::State PortalKeyboard::state() const
{
    const QMutexLocker lock(&m_mutex);
    return m_state;
}

void PortalKeyboard::setAnswerTimeout(std::chrono::milliseconds timeout)
{
    const QMutexLocker lock(&m_mutex);
    m_answerTimeout = timeout;
}

void PortalKeyboard::begin()
{
    if (m_attempt == 0) {
        // A portal that goes away takes its sessions with it, without a Closed signal.
        auto *watcher = new QDBusServiceWatcher(portalService, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            if (m_request.isUnderWay() || state() == State::Ready) {
                end(State::Closed, portalEndDetail(PortalEnd::PortalGone));
            }
        });
    }
    emit stateChanged(State::Opening);
    openSession(++m_attempt);
}

QCoro::Task<> PortalKeyboard::openSession(quint64 attempt)
{
    try {
        co_await checkOffer(attempt);
        const QString session = co_await createSession(attempt);
        co_await selectKeyboard(attempt, session);
        co_await start(attempt, session);
        co_await primeKeyboard(attempt, session);
        setState(State::Ready, {});
    } catch (const Superseded &) {
    } catch (const SessionEnd &ending) {
        end(ending.state, ending.detail);
    }
}

// The portal's offer, not the desktop's name: the interface, and a keyboard among its devices.
QCoro::Task<> PortalKeyboard::checkOffer(quint64 attempt)
{
    QDBusMessage get = QDBusMessage::createMethodCall(portalService, portalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("GetAll"));
    get.setArguments({remoteDesktopInterface});
    const QDBusPendingCall sent = m_bus.asyncCall(get, stepTimeoutMs);
    const QDBusMessage answer = co_await sent;
    ensureCurrent(attempt);
    const QDBusReply<QVariantMap> reply(answer);
    const QVariantMap properties = reply.isValid() ? reply.value() : QVariantMap();
    const uint version = properties.value(QStringLiteral("version")).toUInt();
    const uint devices = properties.value(QStringLiteral("AvailableDeviceTypes")).toUInt();
    qCDebug(hostLog) << "remote desktop portal version" << version << "devices" << devices;
    if (version < 1 || !(devices & keyboardDevice)) {
        throw SessionEnd{State::Unavailable, reply.isValid() ? QString() : reply.error().message()};
    }
}

QCoro::Task<QString> PortalKeyboard::createSession(quint64 attempt)
{
    const QVariantList arguments;
    const QVariantMap options{{QStringLiteral("session_handle_token"), m_request.newToken()}};
    const PortalRequest::Answer created = co_await request(attempt, "CreateSession", arguments, options, Wait::Step);
    const QString session = sessionHandle(created.results);
    if (created.code != 0 || session.isEmpty()) {
        throw SessionEnd{State::Closed, portalEndDetail(PortalEnd::NoSession, created.code)};
    }
    keepSession(session, attempt);
    co_return session;
}

QCoro::Task<> PortalKeyboard::selectKeyboard(quint64 attempt, QString session)
{
    const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(session))};
    const QVariantMap options{{QStringLiteral("types"), keyboardDevice}};
    const PortalRequest::Answer selected = co_await request(attempt, "SelectDevices", arguments, options, Wait::Step);
    if (selected.code != 0) {
        throw SessionEnd{State::Closed, portalEndDetail(PortalEnd::NoKeyboard, selected.code)};
    }
}

// Where GNOME asks the user; 1 is the user's no.
QCoro::Task<> PortalKeyboard::start(quint64 attempt, QString session)
{
    const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(session)), QString()};
    const QVariantMap options;
    const PortalRequest::Answer started = co_await request(attempt, "Start", arguments, options, Wait::Consent);
    if (started.code == 1) {
        throw SessionEnd{State::Refused, {}};
    }
    if (started.code != 0) {
        throw SessionEnd{State::Closed, portalEndDetail(PortalEnd::StartEnded, started.code)};
    }
    if (!(started.results.value(QStringLiteral("devices")).toUInt() & keyboardDevice)) {
        throw SessionEnd{State::Refused, portalEndDetail(PortalEnd::KeyboardNotGranted)};
    }
}

// The press is answered before the release goes: the portal handles calls on several threads
// and passes on two that are in flight together in either order (a Shift left down).
QCoro::Task<> PortalKeyboard::primeKeyboard(quint64 attempt, QString session)
{
    co_await primingKey(attempt, session, true);
    co_await primingKey(attempt, session, false);
    co_await QCoro::sleepFor(settleTime);
    ensureCurrent(attempt);
}

QCoro::Task<> PortalKeyboard::primingKey(quint64 attempt, QString session, bool pressed)
{
    const QDBusPendingCall sent = m_bus.asyncCall(keysymCall(session, XKB_KEY_Shift_L, pressed), keyTimeoutMs);
    const QDBusMessage answer = co_await sent;
    ensureCurrent(attempt);
    if (answer.type() != QDBusMessage::ReplyMessage) {
        throw SessionEnd{State::Closed, answer.errorMessage()};
    }
}

QCoro::Task<PortalRequest::Answer> PortalKeyboard::request(quint64 attempt, const char *method,
                                                           QVariantList arguments, QVariantMap options, Wait wait)
{
    std::chrono::milliseconds timeout = portalStepTimeout;
    if (wait == Wait::Consent) {
        const QMutexLocker lock(&m_mutex);
        timeout = m_answerTimeout;
    }
    const auto noAnswer = std::make_exception_ptr(wait == Wait::Consent
                                                      ? SessionEnd{State::NoAnswer, {}}
                                                      : SessionEnd{State::Closed, portalEndDetail(PortalEnd::NoResponse)});
    const PortalRequest::Answer answer = co_await m_request.ask(method, arguments, options, timeout, noAnswer);
    ensureCurrent(attempt);
    if (answer.callError) {
        throw SessionEnd{State::Closed, *answer.callError};
    }
    co_return answer;
}

void PortalKeyboard::ensureCurrent(quint64 attempt) const
{
    if (attempt != m_attempt) {
        throw Superseded{};
    }
}

void PortalKeyboard::keepSession(const QString &session, quint64 attempt)
{
    {
        const QMutexLocker lock(&m_mutex);
        m_session = session;
    }
    m_sessionSignals = new PortalObjectSignals(session, sessionInterface, m_bus);
    connect(m_sessionSignals, &PortalObjectSignals::Closed, this, [this, attempt] { onSessionClosed(attempt); });
}

// A request under way ends with the session, unless its answer came first: GNOME closes the
// session of a refused dialog right after its answer, which then says why.
void PortalKeyboard::onSessionClosed(quint64 attempt)
{
    if (attempt != m_attempt) {
        return;
    }
    qCDebug(hostLog) << "the desktop closed the remote keyboard session";
    {
        const QMutexLocker lock(&m_mutex);
        m_session.clear();
    }
    if (m_request.isUnderWay()) {
        m_request.end(std::make_exception_ptr(SessionEnd{State::Closed, portalEndDetail(PortalEnd::SessionClosed)}));
    } else {
        end(State::Closed, portalEndDetail(PortalEnd::SessionClosed));
    }
}

// Withdraws what is under way and settles.
void PortalKeyboard::end(State state, const QString &detail)
{
    ++m_attempt;
    m_request.withdraw(std::make_exception_ptr(Superseded{}));
    QString session;
    {
        const QMutexLocker lock(&m_mutex);
        session = std::exchange(m_session, {});
    }
    if (m_sessionSignals) {
        if (!session.isEmpty()) {
            m_sessionSignals->asyncCall(QStringLiteral("Close"));
        }
        // Later: this may run inside its signal.
        std::exchange(m_sessionSignals, nullptr)->deleteLater();
    }
    qCInfo(hostLog).noquote() << "remote keyboard" << QVariant::fromValue(state).toString() << detail;
    setState(state, detail);
}

void PortalKeyboard::setState(State state, const QString &detail)
{
    {
        const QMutexLocker lock(&m_mutex);
        m_state = state;
        m_detail = detail;
    }
    m_settled.wakeAll();
    emit stateChanged(state);
}

QString PortalKeyboard::readySession()
{
    QMutexLocker lock(&m_mutex);
    if (QThread::currentThread() != thread()) {
        QDeadlineTimer deadline(m_answerTimeout + 3 * portalStepTimeout);
        while (m_state == State::Opening && m_settled.wait(&m_mutex, deadline)) {
        }
    }
    if (m_state != State::Ready) {
        throw portalRefusal(m_state, m_detail, std::chrono::duration_cast<std::chrono::seconds>(m_answerTimeout));
    }
    return m_session;
}

void PortalKeyboard::type(const QString &text)
{
    const QList<TypingStep> steps = typingSteps(text);
    const QString session = readySession();
    const QList<PortalKeyPress> presses = portalKeyPresses(steps, readDesktopLayouts(m_bus));
    for (qsizetype i = 0; i < presses.size(); ++i) {
        const PortalKeyPress &press = presses.at(i);
        if (press.control) {
            sendKeysym(session, XKB_KEY_Control_L, true, i > 0);
        }
        sendKeysym(session, press.keysym, true, i > 0);
        sendKeysym(session, press.keysym, false, i > 0);
        if (press.control) {
            sendKeysym(session, XKB_KEY_Control_L, false, i > 0);
        }
    }
}

void PortalKeyboard::sendKeysym(const QString &session, quint32 keysym, bool pressed, bool begun)
{
    const QDBusMessage reply = m_bus.call(keysymCall(session, keysym, pressed), QDBus::Block, keyTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QString detail = reply.errorMessage();
        QMetaObject::invokeMethod(this, [this, session, detail] { closeIfCurrent(session, detail); },
                                  Qt::QueuedConnection);
        throw portalKeyRefused(detail, begun);
    }
}

// A session the portal no longer takes keys on is over; a newer one is left alone.
void PortalKeyboard::closeIfCurrent(const QString &session, const QString &detail)
{
    if (state() == State::Ready && m_session == session) {
        end(State::Closed, detail);
    }
}

} // namespace zantrel::host
