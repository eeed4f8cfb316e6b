/*
 * Tests how a start finds out whether it is the first for its profile: the key made from settings
 * file and credential service, the claim on that key, and the release when the holder ends. The
 * running copy lives on the test's thread and later starts on pool threads, so the test has to
 * keep its event loop turning while they wait.
 */
#include "app/single_instance.h"

#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

using namespace zantrel;

namespace {

// A later start runs on a thread of its own: it blocks until the running copy, on this
// thread's event loop, answers.
QFuture<SingleInstance::Claim> startLater(const QString &key)
{
    // The key is captured by value because the lambda outlives this call. The instance ends with
    // the lambda, so whatever it claimed is given up again by then.
    return QtConcurrent::run([key] {
        SingleInstance later(key);
        return later.claim();
    });
}

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keysTellProfilesApart_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("service");
        QTest::addColumn<bool>("same");
        QTest::newRow("same profile") << "/home/u/.config/Zantrel/Zantrel.conf" << "Zantrel" << true;
        // The ".." leads back to the same file, so the key must not depend on the spelling of the
        // path.
        QTest::newRow("same file, spelled otherwise") << "/home/u/.config/Zantrel/../Zantrel/Zantrel.conf" << "Zantrel" << true;
        QTest::newRow("other settings folder") << "/home/u/profiles/b/config/Zantrel/Zantrel.conf" << "Zantrel" << false;
        QTest::newRow("other credential service") << "/home/u/.config/Zantrel/Zantrel.conf" << "Zantrel-2" << false;
    }

    void keysTellProfilesApart()
    {
        QFETCH(QString, settings);
        QFETCH(QString, service);
        QFETCH(bool, same);
        const QString key = profileKey(QStringLiteral("/home/u/.config/Zantrel/Zantrel.conf"), QStringLiteral("Zantrel"));
        QCOMPARE(profileKey(settings, service) == key, same);
    }

    void laterStartHandsOverToTheRunningCopy()
    {
        // The process id keeps test runs at the same time from claiming each other's key.
        const QString key = QStringLiteral("test-%1").arg(QCoreApplication::applicationPid());
        SingleInstance running(key);
        QCOMPARE(running.claim(), SingleInstance::Claim::first);
        QSignalSpy activations(&running, &SingleInstance::activationRequested);

        for (int start = 1; start <= 2; ++start) {
            QFuture<SingleInstance::Claim> later = startLater(key);
            // Polling runs the event loop that answers the later start; calling result() first
            // would block this thread and leave both waiting.
            QTRY_VERIFY_WITH_TIMEOUT(later.isFinished(), 30000);
            QCOMPARE(later.result(), SingleInstance::Claim::handedOver);
            QCOMPARE(activations.size(), start);
        }

        QFuture<SingleInstance::Claim> other = startLater(key + QStringLiteral("-other"));
        QTRY_VERIFY_WITH_TIMEOUT(other.isFinished(), 30000);
        QCOMPARE(other.result(), SingleInstance::Claim::first);
        // A start under another key becomes first itself and must not activate this copy, so the
        // count stays at 2.
        QCOMPARE(activations.size(), 2);
    }

    void theLockGoesWithTheCopy()
    {
        const QString key = QStringLiteral("test-gone-%1").arg(QCoreApplication::applicationPid());
        {
            SingleInstance ended(key);
            QCOMPARE(ended.claim(), SingleInstance::Claim::first);
        }
        SingleInstance next(key);
        QCOMPARE(next.claim(), SingleInstance::Claim::first);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
