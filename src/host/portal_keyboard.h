#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QWaitCondition>

#include <chrono>

class QDBusPendingCallWatcher;
class QTimer;

namespace zantrel::host {

// Types into native Wayland windows on GNOME and KDE through the desktop's remote-input
// permission: the XDG RemoteDesktop portal, a keyboard-only session asked for once and kept
// while it lasts. The portal finds each keysym's key on one layout and types nothing (GNOME) or
// another character (KDE) for what is not there, so every code is checked against the desktop's
// layouts before its first key.
class PortalKeyboard : public QObject, protected QDBusContext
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
    // portal will type it on, then types the code and returns once its last key is sent; line
    // breaks are Return and tabs Tab. Fails with TypingError, nothing typed, when
    // a character is missing there or the session is not ready. While the session is opening it
    // waits for the answer, at most as long as the dialog may stay unanswered.
    void type(const QString &text);

    // How long the consent dialog may stay unanswered before it is withdrawn (NoAnswer).
    void setAnswerTimeout(std::chrono::milliseconds timeout);

signals:
    // On the application's thread.
    void stateChanged(zantrel::host::PortalKeyboard::State state);

private slots:
    void onResponse(uint code, const QVariantMap &results);
    void onSessionClosed();

private:
    enum class Step { None, CreateSession, SelectDevices, Start };

    PortalKeyboard();

    void begin();
    void checkOffer();
    void request(Step step, const QString &method, QVariantList arguments, QVariantMap options);
    void onRequestSent(QDBusPendingCallWatcher *watcher, quint64 attempt);
    void onStepTimedOut();
    void onStarted(uint code, const QVariantMap &results);
    void primeKeyboard(bool pressed);
    void stopListening();
    void end(State state, const QString &detail);
    void setState(State state, const QString &detail);
    [[nodiscard]] QString readySession();
    void sendKeysym(const QString &session, quint32 keysym, bool pressed);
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
    QPointer<QTimer> m_stepTimer;
    Step m_step = Step::None;
    QString m_requestPath;
    quint64 m_attempt = 0;
    quint64 m_tokens = 0;
};

} // namespace zantrel::host
