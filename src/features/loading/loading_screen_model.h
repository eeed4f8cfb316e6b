/*
 * Offers the connection status to QML as read-only properties that share one change signal, so a
 * single emission refreshes every binding. Nothing shown is stored here. The only call in the
 * other direction asks the connection to try again.
 */
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace zantrel {

class ConnectionNotifier;

// What the connection status screen shows, derived afresh from every published state.
class LoadingScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // Changes exactly when the view must cross-fade: "connecting-{attempt}" or "connection-error".
    Q_PROPERTY(QString viewKey READ viewKey NOTIFY changed)
    Q_PROPERTY(bool showsError READ showsError NOTIFY changed)
    Q_PROPERTY(bool waitingForAutomaticRetry READ waitingForAutomaticRetry NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QString attemptsText READ attemptsText NOTIFY changed)

public:
    explicit LoadingScreenModel(QObject *parent = nullptr);

    [[nodiscard]] QString viewKey() const;
    [[nodiscard]] bool showsError() const;
    [[nodiscard]] bool waitingForAutomaticRetry() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString subtitle() const;
    [[nodiscard]] QString attemptsText() const;

    Q_INVOKABLE void retry();

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] int clampedAttempt() const;

    // Not owned: the provider's notifier has its own lifetime.
    QPointer<ConnectionNotifier> m_connection;
    // Read once at construction, and used for the wording only; it times nothing here.
    std::chrono::milliseconds m_retryDelay;
};

} // namespace zantrel
