/*
 * Types text by sending keysym presses and releases over D-Bus to the RemoteDesktop portal. The
 * session is opened by a chain of asynchronous steps on the application's thread: the offer check,
 * CreateSession, SelectDevices, Start, then a Shift tap and a short pause before Ready. type()
 * runs on a worker, sleeps on m_settled while the chain is under way, and then sends its keys with
 * blocking calls. m_mutex guards the state, detail, session and timeout that both threads use, and
 * m_attempt tells a late callback that its opening is over. A failed opening goes through end(),
 * which withdraws what is pending.
 */
#include "host/portal_keyboard.h"

#include "core/logging.h"
#include "host/typing_error.h"
#include "host/desktop_layouts.h"
#include "host/portal_key_plan.h"
#include "host/typing_steps.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

namespace zantrel::host {

namespace {

using namespace std::chrono_literals;

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString remoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// A bit, not a count: it is tested in the offered and the granted device masks and sent as the
// mask to select. A mask of 3 contains it, 2 does not.
constexpr uint keyboardDevice = 1;

// A person reads the dialog and decides; a minute is ample for that, and a code waiting on the
// answer should not be typed much later than it was scanned.
constexpr auto defaultAnswerTimeout = 60s;
// The steps without a dialog take milliseconds, but the first call may start the portal, and
// D-Bus gives a service it starts 25 s to come up.
constexpr auto stepTimeout = 30s;
// The same limit as a plain int, 30000, because asyncCall takes its timeout in milliseconds.
constexpr int stepTimeoutMs = int(std::chrono::milliseconds(stepTimeout).count());
// One key event: a local service that takes longer is stuck.
constexpr int keyTimeoutMs = 5000;
// A fresh session drops its first key event (KWin every time, mutter without another keyboard
// on the seat) and GNOME gives the focus back to the window only after the dialog has closed:
// a Shift tap goes first and the session counts as ready a moment later. 300 ms lost no key in
// the compositor tests; 0 lost the first one.
constexpr auto settleTime = 300ms;

[[nodiscard]] TypingError failure(const char *code, const QString &reason)
{
    return TypingError(QString::fromLatin1(code), reason + QStringLiteral(" — код не введён"));
}

[[nodiscard]] QString withDetail(const QString &text, const QString &detail)
{
    // The two-argument arg() fills both places in one pass, so a percent sign with a digit inside
    // the desktop's message is not taken for a placeholder.
    return detail.isEmpty() ? text : QStringLiteral("%1 (%2)").arg(text, detail);
}

} // namespace

PortalKeyboard::PortalKeyboard()
    : m_bus(QDBusConnection::sessionBus())
    , m_answerTimeout(defaultAnswerTimeout)
{
}

// May be called first from any thread: the static is initialised once even when threads race for
// it. The QCoreApplication must exist by then, since its thread becomes the object's.
PortalKeyboard &PortalKeyboard::instance()
{
    // Never destroyed: the portal ends the session when the process's bus connection goes.
    static PortalKeyboard *const keyboard = [] {
        auto *made = new PortalKeyboard;
        // Queued calls and D-Bus slots run on the object's thread, so without the move they would
        // land on whichever thread came here first.
        made->moveToThread(QCoreApplication::instance()->thread());
        return made;
    }();
    return *keyboard;
}

// The state becomes Opening here, under the lock, and not later in begin(). A second open()
// therefore returns at once, and a type() that follows waits for the new session and does not fail
// on the old Closed.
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
    // Queued even when the caller is on the application's thread: the timer and the watchers that
    // begin() creates must belong to that thread.
    QMetaObject::invokeMethod(this, &PortalKeyboard::begin, Qt::QueuedConnection);
}

PortalKeyboard::State PortalKeyboard::state() const
{
    const QMutexLocker lock(&m_mutex);
    return m_state;
}

// Takes effect at the next Start request; a dialog already waiting keeps the time its timer was
// started with.
void PortalKeyboard::setAnswerTimeout(std::chrono::milliseconds timeout)
{
    const QMutexLocker lock(&m_mutex);
    m_answerTimeout = timeout;
}

void PortalKeyboard::begin()
{
    // Made at the first opening and kept for later ones. The constructor may run on another
    // thread, so these objects are created here.
    if (!m_stepTimer) {
        m_stepTimer = new QTimer(this);
        m_stepTimer->setSingleShot(true);
        connect(m_stepTimer, &QTimer::timeout, this, &PortalKeyboard::onStepTimedOut);
        // A portal that goes away takes its sessions with it, without a Closed signal.
        auto *watcher = new QDBusServiceWatcher(portalService, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
            // With no step under way and no ready session nothing is ended, so an earlier Refused
            // or NoAnswer is not overwritten with Closed.
            if (m_step != Step::None || state() == State::Ready) {
                end(State::Closed, QStringLiteral("служба порталов рабочего стола завершилась"));
            }
        });
    }
    // open() has set the state already; the signal waits until here so that it is emitted on the
    // application's thread.
    emit stateChanged(State::Opening);
    // Callbacks hold the number they were started with and return when it no longer matches, so an
    // answer to an earlier opening cannot move this one.
    ++m_attempt;
    checkOffer();
}

// The portal's offer, not the desktop's name: the interface, and a keyboard among its devices.
void PortalKeyboard::checkOffer()
{
    // One GetAll brings both properties the check needs. It may also be the call that starts the
    // portal service, hence the long step timeout.
    QDBusMessage get = QDBusMessage::createMethodCall(portalService, portalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("GetAll"));
    get.setArguments({remoteDesktop});
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, stepTimeoutMs), this);
    const quint64 attempt = m_attempt;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, attempt] {
        watcher->deleteLater();
        if (attempt != m_attempt) {
            return;
        }
        const QDBusPendingReply<QVariantMap> reply = *watcher;
        // A failed call leaves the map empty, and a missing property converts to 0, so an error,
        // an absent interface and a missing keyboard all fail the one test below. Version 2 with
        // devices 3 passes; devices 2 gives 2 & 1 = 0 and ends as Unavailable.
        const QVariantMap properties = reply.isError() ? QVariantMap() : reply.value();
        const uint version = properties.value(QStringLiteral("version")).toUInt();
        const uint devices = properties.value(QStringLiteral("AvailableDeviceTypes")).toUInt();
        qCDebug(hostLog) << "remote desktop portal version" << version << "devices" << devices;
        if (version < 1 || !(devices & keyboardDevice)) {
            end(State::Unavailable, reply.isError() ? reply.error().message() : QString());
            return;
        }
        // The session's token is numbered before request() takes the next number for its own
        // handle_token, so the two never coincide.
        request(Step::CreateSession, QStringLiteral("CreateSession"), {},
                {{QStringLiteral("session_handle_token"), QStringLiteral("zantrel%1").arg(++m_tokens)}});
    });
}

// A portal method that answers later through a Request object's Response signal. Its path is
// known before the call, so the signal is listened to before it can be sent.
void PortalKeyboard::request(Step step, const QString &method, QVariantList arguments, QVariantMap options)
{
    const QString token = QStringLiteral("zantrel%1").arg(++m_tokens);
    // The portal builds the Request path from the caller's bus name without the colon and with
    // dots as underscores: for :1.42 and the token zantrel7 it is
    // /org/freedesktop/portal/desktop/request/1_42/zantrel7.
    const QString sender = m_bus.baseService().mid(1).replace(u'.', u'_');
    // Set before the call goes out: onResponse reads it to know which step was answered, and end()
    // to know that there is a request to close.
    m_step = step;
    m_requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    m_bus.connect(portalService, m_requestPath, requestInterface, QStringLiteral("Response"), this,
                  SLOT(onResponse(uint, QVariantMap)));
    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, remoteDesktop, method);
    call.setArguments(arguments);
    std::chrono::milliseconds timeout = stepTimeout;
    // Start is the step that waits for a person, so it gets the answer timeout in place of the 30
    // s of the others.
    if (step == Step::Start) {
        const QMutexLocker lock(&m_mutex);
        timeout = m_answerTimeout;
    }
    // Two limits run side by side: this timer bounds the wait for the Response signal, while
    // stepTimeoutMs bounds the method's immediate reply, which carries just the Request's path.
    m_stepTimer->start(timeout);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, stepTimeoutMs), this);
    const quint64 attempt = m_attempt;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, attempt] { onRequestSent(watcher, attempt); });
}

// Handles the immediate reply, not the user's or the portal's answer: it ends the opening at once
// if the call failed and otherwise confirms the path to listen on. The chain moves on in
// onResponse.
void PortalKeyboard::onRequestSent(QDBusPendingCallWatcher *watcher, quint64 attempt)
{
    watcher->deleteLater();
    if (attempt != m_attempt || m_step == Step::None) {
        return;
    }
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        end(State::Closed, reply.error().message());
        return;
    }
    // Portals older than 0.9 chose the path themselves.
    if (const QString path = reply.value().path(); path != m_requestPath) {
        // The subscription and m_requestPath move together, because onResponse drops a signal
        // whose path differs from m_requestPath.
        m_bus.disconnect(portalService, m_requestPath, requestInterface, QStringLiteral("Response"), this,
                         SLOT(onResponse(uint, QVariantMap)));
        m_requestPath = path;
        m_bus.connect(portalService, m_requestPath, requestInterface, QStringLiteral("Response"), this,
                      SLOT(onResponse(uint, QVariantMap)));
    }
}

// Signals come queued: one from a request or session already let go can still arrive.
void PortalKeyboard::onResponse(uint code, const QVariantMap &results)
{
    if (message().path() != m_requestPath) {
        return;
    }
    // Copied first, since stopListening() resets m_step to None. It also stops the timer, which
    // the next request() starts again.
    const Step step = m_step;
    stopListening();
    qCDebug(hostLog) << "portal response" << int(step) << code;
    switch (step) {
    // m_requestPath outlives its request, so a late signal can still pass the path check above; it
    // stops here.
    case Step::None:
        return;
    case Step::CreateSession: {
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        // The handle is accepted as an object path or as a plain string. A reply with neither
        // yields an empty session and ends the opening below, even with code 0.
        const QString session =
            handle.userType() == qMetaTypeId<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
        if (code != 0 || session.isEmpty()) {
            end(State::Closed, QStringLiteral("портал не создал сеанс, ответ %1").arg(code));
            return;
        }
        {
            // This thread alone writes m_session, but type() reads it on a worker, so the write
            // needs the lock.
            const QMutexLocker lock(&m_mutex);
            m_session = session;
        }
        // Subscribed before the next step, so that a session the desktop closes during the dialog
        // is noticed too.
        m_bus.connect(portalService, session, sessionInterface, QStringLiteral("Closed"), this, SLOT(onSessionClosed()));
        // The mask must stay a uint: Qt D-Bus picks the wire type from the C++ type, and the
        // portal expects an unsigned value for `types`.
        request(Step::SelectDevices, QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(session))},
                {{QStringLiteral("types"), keyboardDevice}});
        return;
    }
    case Step::SelectDevices:
        if (code != 0) {
            end(State::Closed, QStringLiteral("портал не дал выбрать клавиатуру, ответ %1").arg(code));
            return;
        }
        request(Step::Start, QStringLiteral("Start"),
                {QVariant::fromValue(QDBusObjectPath(m_session)), QString()}, {});
        return;
    case Step::Start:
        onStarted(code, results);
        return;
    }
}

// 0 granted, 1 the user cancelled, 2 the interaction ended otherwise.
void PortalKeyboard::onStarted(uint code, const QVariantMap &results)
{
    // A plain no carries no detail. Code 2 leads to Closed instead, because the user did not
    // refuse, and a grant without the keyboard bit counts as Refused, as no key could be sent on
    // it.
    if (code == 1) {
        end(State::Refused, {});
    } else if (code != 0) {
        end(State::Closed, QStringLiteral("рабочий стол прервал запрос, ответ %1").arg(code));
    } else if (!(results.value(QStringLiteral("devices")).toUInt() & keyboardDevice)) {
        end(State::Refused, QStringLiteral("разрешён ввод без клавиатуры"));
    } else {
        primeKeyboard(true);
    }
}

// The press is answered before the release goes: the portal handles calls on several threads
// and passes on two that are in flight together in either order (a Shift left down).
void PortalKeyboard::primeKeyboard(bool pressed)
{
    const QString session = m_session;
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, remoteDesktop, QStringLiteral("NotifyKeyboardKeysym"));
    // The argument types are part of the method's signature: a signed keysym and an unsigned
    // state, 1 for pressed and 0 for released.
    call.setArguments({QVariant::fromValue(QDBusObjectPath(session)), QVariantMap(), int(XKB_KEY_Shift_L), uint(pressed)});
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, keyTimeoutMs), this);
    const quint64 attempt = m_attempt;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, attempt, pressed] {
        watcher->deleteLater();
        // Both checks are needed: end() changes m_attempt, but onSessionClosed() changes only the
        // state.
        if (attempt != m_attempt || state() != State::Opening) {
            return;
        }
        if (watcher->isError()) {
            end(State::Closed, watcher->error().message());
        } else if (pressed) {
            // The second round sends the release; its reply takes the branch below, which starts
            // the pause before Ready.
            primeKeyboard(false);
        } else {
            QTimer::singleShot(settleTime, this, [this, attempt] {
                // Checked again because the session may have ended during the pause, and Ready
                // must not replace that outcome.
                if (attempt == m_attempt && state() == State::Opening) {
                    setState(State::Ready, {});
                }
            });
        }
    });
}

// The step decides the meaning of the silence: during Start a person did not answer, in the other
// steps the portal did not. In both cases end() closes the request, which takes the dialog down.
void PortalKeyboard::onStepTimedOut()
{
    if (m_step == Step::Start) {
        end(State::NoAnswer, {});
    } else if (m_step != Step::None) {
        end(State::Closed, QStringLiteral("портал не ответил"));
    }
}

// The session is already gone on the desktop's side, so it is forgotten without the Close call
// that end() would send.
void PortalKeyboard::onSessionClosed()
{
    if (message().path() != m_session) {
        return;
    }
    qCDebug(hostLog) << "the desktop closed the remote keyboard session";
    {
        const QMutexLocker lock(&m_mutex);
        m_bus.disconnect(portalService, m_session, sessionInterface, QStringLiteral("Closed"), this,
                         SLOT(onSessionClosed()));
        m_session.clear();
    }
    stopListening();
    // Called after the lock is released: setState() takes m_mutex itself, and a QMutex locked
    // twice by one thread deadlocks.
    setState(State::Closed, QStringLiteral("рабочий стол закрыл сеанс ввода"));
}

// Ends the listening on this side and tells the portal nothing. Calling it with no step under way
// just stops the timer.
void PortalKeyboard::stopListening()
{
    if (m_step != Step::None) {
        m_bus.disconnect(portalService, m_requestPath, requestInterface, QStringLiteral("Response"), this,
                         SLOT(onResponse(uint, QVariantMap)));
        m_step = Step::None;
    }
    m_stepTimer->stop();
}

// Withdraws what is under way and settles.
void PortalKeyboard::end(State state, const QString &detail)
{
    // Has to come before stopListening(), which clears the step this test relies on. NoBlock sends
    // the Close without waiting for a reply, so the application's thread is not held up.
    if (m_step != Step::None) {
        // GNOME's dialog belongs to the request: closing the session alone leaves it up.
        m_bus.call(QDBusMessage::createMethodCall(portalService, m_requestPath, requestInterface, QStringLiteral("Close")),
                   QDBus::NoBlock);
    }
    stopListening();
    // Makes the callbacks still pending for this opening stale before anything else is started.
    ++m_attempt;
    QString session;
    {
        const QMutexLocker lock(&m_mutex);
        // Taken out and cleared under the lock; the D-Bus calls that follow use the local copy
        // with the lock released.
        session = std::exchange(m_session, {});
    }
    if (!session.isEmpty()) {
        // Unsubscribed before the Close. A Closed signal already queued is dropped by the path
        // check in onSessionClosed(), since m_session is empty by now.
        m_bus.disconnect(portalService, session, sessionInterface, QStringLiteral("Closed"), this,
                         SLOT(onSessionClosed()));
        m_bus.call(QDBusMessage::createMethodCall(portalService, session, sessionInterface, QStringLiteral("Close")),
                   QDBus::NoBlock);
    }
    qCInfo(hostLog).noquote() << "remote keyboard" << QVariant::fromValue(state).toString() << detail;
    setState(state, detail);
}

void PortalKeyboard::setState(State state, const QString &detail)
{
    {
        const QMutexLocker lock(&m_mutex);
        // State and detail change under one lock, so a refusal never pairs a state with the detail
        // of another.
        m_state = state;
        m_detail = detail;
    }
    m_settled.wakeAll();
    // Emitted outside the lock, because a connected slot may call state(), which locks the same
    // mutex.
    emit stateChanged(state);
}

// Returns the session's path or throws the refusal that fits the state. The lock is held until
// either happens, and wait() gives it up while the thread sleeps.
QString PortalKeyboard::readySession()
{
    QMutexLocker lock(&m_mutex);
    const auto answerSeconds = std::chrono::duration_cast<std::chrono::seconds>(m_answerTimeout).count();
    // The application's thread must not wait: its event loop delivers the very answers that end
    // the Opening state. There an opening session fails at once with portal_no_answer.
    if (QThread::currentThread() != thread()) {
        // Room for the whole chain: the dialog plus the three steps without one, the offer check,
        // CreateSession and SelectDevices. With the defaults that is 60 + 3 * 30 = 150 s.
        QDeadlineTimer deadline(m_answerTimeout + 3 * stepTimeout);
        // Loops because a wake-up does not prove that the state has changed. When the deadline
        // passes, wait() returns false and the switch meets Opening.
        while (m_state == State::Opening && m_settled.wait(&m_mutex, deadline)) {
        }
    }
    switch (m_state) {
    case State::Ready:
        return m_session;
    case State::Unavailable:
        throw failure("no_way_in",
                      withDetail(QStringLiteral("Активное окно — программа Wayland, а ввод в неё недоступен: рабочий "
                                                "стол не даёт ни виртуальной клавиатуры, ни удалённого ввода с "
                                                "клавиатуры (портал RemoteDesktop)"),
                                 m_detail));
    case State::Closed:
        throw failure("portal_closed", withDetail(QStringLiteral("разрешение рабочего стола на ввод с клавиатуры "
                                                                 "не получено"),
                                                  m_detail)
                                           + QStringLiteral(": нажмите «Спросить снова» на экране режима"));
    case State::Opening:
        throw failure("portal_no_answer", QStringLiteral("рабочий стол ещё ждёт ответа на запрос разрешения "
                                                         "на ввод с клавиатуры: ответьте в его диалоге"));
    case State::Refused:
        throw failure("portal_refused", withDetail(QStringLiteral("в разрешении на ввод с клавиатуры отказано в "
                                                                  "диалоге рабочего стола"),
                                                   m_detail)
                                            + QStringLiteral(": нажмите «Спросить снова» и разрешите ввод"));
    case State::NoAnswer:
        throw failure("portal_no_answer",
                      QStringLiteral("на запрос разрешения на ввод с клавиатуры не ответили за %1 с: нажмите "
                                     "«Спросить снова» и ответьте в диалоге рабочего стола")
                          .arg(answerSeconds));
    }
    Q_UNREACHABLE();
}

void PortalKeyboard::type(const QString &text)
{
    const QList<TypingStep> steps = typingSteps(text);
    const QString session = readySession();
    // The keysyms for the whole text are worked out before the first key is sent, so a failure
    // here leaves nothing typed. The layouts are requested for each code, as they may have changed
    // since the last.
    const QList<quint32> keysyms = portalKeysyms(steps, readDesktopLayouts(m_bus));
    for (qsizetype i = 0; i < keysyms.size(); ++i) {
        try {
            // Each call blocks until the portal has replied, so the release cannot overtake its
            // press, nor the next key this one.
            sendKeysym(session, keysyms.at(i), true);
            sendKeysym(session, keysyms.at(i), false);
        } catch (const TypingError &error) {
            // i is the number of keys already completed. A failure at i = 2 means two are in the
            // window, so the message gains the note that the beginning was typed; at i = 0 it goes
            // on unchanged.
            if (i == 0) {
                throw;
            }
            throw TypingError(error.code(),
                                            error.text() + QStringLiteral("; начало кода уже введено"));
        }
    }
}

// Runs on the caller's thread and holds it for at most keyTimeoutMs, 5 s, per event. An error
// reply and a missing one are treated alike.
void PortalKeyboard::sendKeysym(const QString &session, quint32 keysym, bool pressed)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, remoteDesktop, QStringLiteral("NotifyKeyboardKeysym"));
    call.setArguments({QVariant::fromValue(QDBusObjectPath(session)), QVariantMap(), int(keysym), uint(pressed)});
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, keyTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QString detail = reply.errorMessage();
        // end() belongs to the application's thread, so the closing is queued there while the
        // exception goes straight to the caller. The session's path travels along to show which
        // session failed.
        QMetaObject::invokeMethod(this, [this, session, detail] { closeIfCurrent(session, detail); },
                                  Qt::QueuedConnection);
        throw failure("portal_failed", withDetail(QStringLiteral("портал не принял нажатие клавиши"), detail));
    }
}

// A session the portal no longer takes keys on is over; a newer one is left alone.
void PortalKeyboard::closeIfCurrent(const QString &session, const QString &detail)
{
    // By the time this runs the session may have been replaced: if the failed one was A and
    // m_session is now B, nothing is closed. m_session is read without the lock because this
    // thread is the one that writes it.
    if (state() == State::Ready && m_session == session) {
        end(State::Closed, detail);
    }
}

} // namespace zantrel::host
