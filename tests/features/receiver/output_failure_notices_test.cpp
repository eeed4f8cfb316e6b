// Desktop notices of codes not output, through a notification service on the test's session
// bus: what they say, when they come, how a burst is counted and what a click does.
#include "core/platform/desktop_notifications.h"
#include "core/platform/preference_store.h"
#include "core/providers/device_platform_provider.h"
#include "features/receiver/outputs/output_failure_notices.h"
#include "support/fake_notification_service.h"
#include "support/fake_output_service.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace zantrel;
using namespace zantrel::receiver;
using namespace std::chrono_literals;
using test::FakeNotificationService;

namespace {

const QString notOutput = QStringLiteral("Не удалось вывести QR-код: Bad state: окно ввода закрыто");

// A receiver in keyboard mode whose outputs the test scripts, with the notices built as the
// receiver's screen builds them, and a window the test makes active or not.
struct Desk {
    explicit Desk(std::chrono::milliseconds interval)
    {
        store->setText(QStringLiteral("receiver_output_mode"), QStringLiteral("keyboard"));
        container.overrideWithValue(devicePlatformProvider, DevicePlatform::Linux);
        container.overrideWithValue(receiverOutputServiceProvider, std::shared_ptr<ReceiverOutputService>(service));
        container.overrideWithValue(receiverRelayMessagesProvider, messages.stream());
        container.overrideWithValue(platform::preferenceStoreProvider, store);
        container.overrideWithValue(outputFailureNoticeRulesProvider,
                                    OutputFailureNoticeRules{[this] { return windowActive; }, interval});
        container.read(outputFailureNoticesProvider);
        QTRY_VERIFY(!container.read(receiverOutputProvider)->state().isLoadingSettings());
    }
    ~Desk()
    {
        container.dispose();
        QTest::qWait(50); // lets work woken by disposal end
    }

    // The next code's output ends as given: with this failure, or well when none.
    void output(const QString &code, std::exception_ptr failure = nullptr)
    {
        service->outputFailures.push_back(failure);
        messages.add(wire::RelayMessage{QStringLiteral("m%1").arg(++m_sent), QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718"),
                                         wire::Json{{"qr_code", code.toStdString()}}});
    }
    void fail(const QString &code)
    {
        output(code, std::make_exception_ptr(StateError(QStringLiteral("окно ввода закрыто"))));
    }
    // Every output handed over has ended.
    void settle()
    {
        QTRY_COMPARE(int(service->outputs.size()), m_sent);
        QTest::qWait(50);
    }

    QTemporaryDir directory;
    std::shared_ptr<test::FakeOutputService> service = std::make_shared<test::FakeOutputService>();
    state::BroadcastChannel<wire::RelayMessage> messages;
    std::shared_ptr<platform::PreferenceStore> store =
        std::make_shared<platform::PreferenceStore>(directory.filePath(QStringLiteral("preferences.ini")));
    state::Container container;
    bool windowActive = false;

private:
    int m_sent = 0;
};

} // namespace

class OutputFailureNoticesTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeNotificationService> m_desktop;

private slots:
    void initTestCase()
    {
        m_desktop = std::make_unique<FakeNotificationService>();
        if (!m_desktop->start()) {
            QSKIP("needs a D-Bus session bus with no notification service on it");
        }
    }

    void init() { m_desktop->notices.clear(); }

    // The code comes from another machine: its markup is shown as text, and a long one is cut.
    void aFailureWhileAwayIsNamedAndAClickShowsTheTable()
    {
        Desk desk(1h);
        QSignalSpy activated(desk.container.read(platform::desktopNotificationsProvider).get(),
                             &platform::DesktopNotifications::activated);
        desk.fail(QStringLiteral("<b>0104607038&21ЖУК-42-0000000000"));
        QTRY_COMPARE(m_desktop->notices.size(), size_t(1));
        const FakeNotificationService::Notice notice = m_desktop->notices.front();
        QCOMPARE(notice.appName, QStringLiteral("Zantrel"));
        QCOMPARE(notice.summary, QStringLiteral("Код не выведен"));
        QCOMPARE(notice.body, QStringLiteral("«&lt;b&gt;0104607038&amp;21ЖУК-42-0…»: %1").arg(notOutput));
        QVERIFY(notice.actions.contains(QStringLiteral("default")));
        QCOMPARE(notice.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.zantrel.Zantrel"));

        m_desktop->click(notice.id + 1); // another program's notice
        m_desktop->click(notice.id);
        QTRY_COMPARE(activated.size(), 1);
        QTest::qWait(100);
        QCOMPARE(activated.size(), 1);
    }

    // Five failures in one interval: the first at once, the rest counted into one update of the
    // same notice when the interval ends; a failure after a quiet interval starts a new count.
    void aBurstIsOneNoticeWithItsCount()
    {
        const auto interval = 1500ms;
        Desk desk(interval);
        for (int n = 1; n <= 5; ++n) {
            desk.fail(QStringLiteral("CODE-%1").arg(n));
        }
        desk.settle();
        QTRY_COMPARE_WITH_TIMEOUT(m_desktop->notices.size(), size_t(2), 20000);
        const auto &notices = m_desktop->notices;
        QCOMPARE(notices[0].summary, QStringLiteral("Код не выведен"));
        QCOMPARE(notices[0].body, QStringLiteral("«CODE-1»: %1").arg(notOutput));
        QCOMPARE(notices[1].replacesId, notices[0].id);
        QCOMPARE(notices[1].summary, QStringLiteral("Не выведено кодов: 5"));
        QCOMPARE(notices[1].body, QStringLiteral("Последний «CODE-5»: %1").arg(notOutput));

        QTest::qWait(int(2 * interval.count()));
        QCOMPARE(m_desktop->notices.size(), size_t(2));
        desk.fail(QStringLiteral("LATER"));
        QTRY_COMPARE(m_desktop->notices.size(), size_t(3));
        QCOMPARE(m_desktop->notices[2].summary, QStringLiteral("Код не выведен"));
        QCOMPARE(m_desktop->notices[2].replacesId, notices[0].id); // still the one notice
    }

    // The table in front of the user says it, and a code output well needs no notice: the
    // first notice after them counts only its own failure.
    void nothingWhileActiveNorForCodesOutput()
    {
        Desk desk(1h);
        desk.windowActive = true;
        desk.fail(QStringLiteral("SEEN-1"));
        desk.fail(QStringLiteral("SEEN-2"));
        desk.settle();
        desk.windowActive = false;
        desk.output(QStringLiteral("TYPED-1"));
        desk.output(QStringLiteral("TYPED-2"));
        desk.fail(QStringLiteral("AWAY"));
        desk.settle();
        QTRY_COMPARE(m_desktop->notices.size(), size_t(1));
        QCOMPARE(m_desktop->notices.front().summary, QStringLiteral("Код не выведен"));
        QCOMPARE(m_desktop->notices.front().body, QStringLiteral("«AWAY»: %1").arg(notOutput));
    }
};

QTEST_GUILESS_MAIN(OutputFailureNoticesTest)
#include "output_failure_notices_test.moc"
