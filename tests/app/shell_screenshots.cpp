/*
 * Pictures the loading and start screens by publishing connection states straight into the
 * harness, in the order a failing and then successful connection would go through.
 */
#include "screenshot_scenes.h"

namespace zantrel::test {

void shootShell(const QDir &directory)
{
    const QString failure = QStringLiteral("Не удалось подключиться к серверу: Connection refused");
    QmlAppHarness app;
    app.load();
    saveScreenshot(app, directory, QStringLiteral("loading-connecting"));

    // Attempt 1 of 3 with a retry to come.
    app.publish(ConnectionPhase::waitingForAutomaticRetry, 1, std::nullopt, ConnectionException(failure, 1, 3, true));
    saveScreenshot(app, directory, QStringLiteral("loading-waiting"));

    // Attempt 3 of 3, so willRetry is false.
    app.publish(ConnectionPhase::attemptsExhausted, 3, std::nullopt, ConnectionException(failure, 3, 3, false));
    saveScreenshot(app, directory, QStringLiteral("loading-exhausted"));

    app.publishConnected(QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718"));
    saveScreenshot(app, directory, QStringLiteral("start"));

    app.click(QStringLiteral("copyButton"));
    saveScreenshot(app, directory, QStringLiteral("start-copied"));
}

} // namespace zantrel::test
