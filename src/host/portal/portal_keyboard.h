#pragma once

#include "host/keyboard_way.h"
#include "host/portal/portal_request.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QWaitCondition>

#include <chrono>

namespace zantrel::host {

class PortalObjectSignals;

// Types into native Wayland windows on GNOME and KDE through the desktop's remote-input
// permission: the XDG RemoteDesktop portal, a keyboard-only session asked for once and kept
// while it lasts. The portal finds each keysym's key on one layout and types nothing (GNOME) or
// another character (KDE) for what is not there, so every code is checked against the desktop's
// layouts before its first key.
class PortalKeyboard : public QObject, public KeyboardWay
{
    Q_OBJECT

public:
    enum class State {
        Unavailable, // the desktop offers no remote keyboard through the portal
        Closed,      // no session: never opened, or ended by the desktop or a failure
        Opening,     // asking the portal, the consent dialog may be up
        Ready,       // keys are accepted
        Refused,     // the user (or the desktop) said no in the consent dialog
        NoAnswer,    // the consent dialog was not answered in time and is withdrawn
    };
    Q_ENUM(State)

    // One per process, living on the application's thread; made on first use, from any thread.
    [[nodiscard]] static PortalKeyboard &instance();

    // Any thread, never blocks: opens a session (GNOME shows its consent dialog) unless one is
    // open or opening.
    void open();
    [[nodiscard]] State state() const;

    // On a worker thread, one code at a time: checks every character against the layout the
    // portal will type it on, then types the code. Fails with TypingError, nothing typed, when
    // a character is missing there or the session is not ready. While the session is opening it
    // waits for the answer, at most as long as the dialog may stay unanswered.
    void type(const QString &text) override;
    [[nodiscard]] const char *name() const override { return "the desktop's remote-input portal"; }

    // How long the consent dialog may stay unanswered before it is withdrawn (NoAnswer).
    void setAnswerTimeout(std::chrono::milliseconds timeout);

signals:
    // On the application's thread.
    void stateChanged(zantrel::host::PortalKeyboard::State state);

private:
    // How long a request may wait for its answer: a step's, or a person's in the dialog.
    enum class Wait { Step, Consent };

    PortalKeyboard();

    // The application's thread. The coroutines touch this object after their waits: it is
    // never destroyed.
    void begin();
    QCoro::Task<> openSession(quint64 attempt);
    QCoro::Task<> checkOffer(quint64 attempt);
    QCoro::Task<QString> createSession(quint64 attempt);
    QCoro::Task<> selectKeyboard(quint64 attempt, QString session);
    QCoro::Task<> start(quint64 attempt, QString session);
    QCoro::Task<> primeKeyboard(quint64 attempt, QString session);
    QCoro::Task<> primingKey(quint64 attempt, QString session, bool pressed);
    QCoro::Task<PortalRequest::Answer> request(quint64 attempt, const char *method, QVariantList arguments,
                                               QVariantMap options, Wait wait);
    void ensureCurrent(quint64 attempt) const;
    void keepSession(const QString &session, quint64 attempt);
    void onSessionClosed(quint64 attempt);
    void end(State state, const QString &detail);
    void setState(State state, const QString &detail);

    // Any thread.
    [[nodiscard]] QString readySession();
    void sendKeysym(const QString &session, quint32 keysym, bool pressed, bool begun);
    void closeIfCurrent(const QString &session, const QString &detail);

    QDBusConnection m_bus;
    // Guards what type() reads on its thread.
    mutable QMutex m_mutex;
    QWaitCondition m_settled;
    State m_state = State::Closed;
    QString m_detail;
    QString m_session;
    std::chrono::milliseconds m_answerTimeout;

    // The application's thread only.
    quint64 m_attempt = 0;
    PortalRequest m_request;
    QPointer<PortalObjectSignals> m_sessionSignals;
};

} // namespace zantrel::host
