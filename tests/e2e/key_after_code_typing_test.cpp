// The key after each code as a desk gets it: a receiver in keyboard mode types each code it is
// handed, through the native host, into an xterm and a GTK text view with Enter or Tab after
// it. The row turns typed only after the key, and a code that cannot be typed gets none.
#include "core/platform/preference_store.h"
#include "core/providers/device_platform_provider.h"
#include "features/receiver/receiver_output_provider.h"
#include "host/native_host.h"
#include "support/gtk_text_field.h"
#include "support/xterm_reader.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace zantrel;
using namespace zantrel::receiver;
using test::TypingReceiver;

Q_DECLARE_METATYPE(KeyAfterCode)
Q_DECLARE_METATYPE(GroupSeparatorTyping)

namespace {

// A receiver with the desktop's native host, in keyboard mode, fed by the test.
struct Desk {
    Desk()
    {
        host::useNativeHost(container);
        container.overrideWithValue(devicePlatformProvider, DevicePlatform::Linux);
        container.overrideWithValue(receiverRelayMessagesProvider, messages.stream());
        container.overrideWithValue(platform::preferenceStoreProvider,
                                    std::make_shared<platform::PreferenceStore>(directory.filePath(QStringLiteral("preferences.ini"))));
        QObject::connect(&receiver(), &state::NotifierBase::stateChanged, &receiver(), [this] {
            for (const ReceivedQrEntry &entry : receiver().state().entries()) {
                if (!statuses.contains(entry.id) || statuses[entry.id].constLast() != entry.status) {
                    statuses[entry.id].append(entry.status);
                }
            }
        });
        QTRY_VERIFY(!receiver().state().isLoadingSettings());
        receiver().selectMode(ReceiverOutputMode::keyboard);
    }
    ~Desk()
    {
        container.dispose();
        QTest::qWait(50); // lets work woken by disposal end
    }

    ReceiverOutputNotifier &receiver() { return *container.read(receiverOutputProvider); }

    void send(const QString &id, const QString &code)
    {
        messages.add(wire::RelayMessage{id, QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718"),
                                         wire::Json{{"qr_code", code.toStdString()}}});
    }

    [[nodiscard]] ReceivedQrStatus status(const QString &id) const
    {
        return statuses.contains(id) ? statuses[id].constLast() : ReceivedQrStatus::received;
    }

    QTemporaryDir directory;
    state::BroadcastChannel<wire::RelayMessage> messages;
    state::Container container;
    // Each row's statuses in the order they were published.
    QHash<QString, QList<ReceivedQrStatus>> statuses;
};

} // namespace

class KeyAfterCodeTypingTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<test::XtermReader> m_xterm;
    std::unique_ptr<test::GtkTextField> m_gtk;

    TypingReceiver &receiverNamed(const QString &name)
    {
        return name == QLatin1String("xterm") ? static_cast<TypingReceiver &>(*m_xterm) : *m_gtk;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            QSKIP("needs an X display: the receiver types into real windows");
        }
        QCOMPARE(QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("us,ru")}), 0);
        m_xterm = std::make_unique<test::XtermReader>();
        QVERIFY(m_xterm->start());
        m_gtk = std::make_unique<test::GtkTextField>();
        QVERIFY(m_gtk->start());
    }

    void theKeyFollowsTheExactCode_data()
    {
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<KeyAfterCode>("key");
        QTest::addColumn<QString>("code");
        const QString code = QStringLiteral("0104607038 Жук/42");
        // A code's own trailing line break stays its own: Enter after it is a second one.
        const QString endsInLineBreak = QStringLiteral("ПАРТИЯ-7\r");
        for (const QString &receiver : {QStringLiteral("xterm"), QStringLiteral("GTK")}) {
            QTest::addRow("%s, Enter", qPrintable(receiver)) << receiver << KeyAfterCode::enter << code;
            QTest::addRow("%s, Tab", qPrintable(receiver)) << receiver << KeyAfterCode::tab << code;
            QTest::addRow("%s, nothing", qPrintable(receiver)) << receiver << KeyAfterCode::none << code;
            QTest::addRow("%s, Enter after a line break", qPrintable(receiver))
                << receiver << KeyAfterCode::enter << endsInLineBreak;
        }
    }

    void theKeyFollowsTheExactCode()
    {
        QFETCH(QString, receiver);
        QFETCH(KeyAfterCode, key);
        QFETCH(QString, code);
        TypingReceiver &target = receiverNamed(receiver);
        Desk desk;
        desk.receiver().selectKeyAfterCode(key);
        QVERIFY(target.focus());
        target.clear();

        desk.send(QStringLiteral("m1"), code);
        QString expected = textWithKeyAfter(code, key);
        expected.replace(u'\r', target.lineBreak());
        QCOMPARE(test::waitForText(target, expected), expected);
        QTRY_COMPARE(desk.status(QStringLiteral("m1")), ReceivedQrStatus::outputCompleted);
        QCOMPARE(desk.statuses[QStringLiteral("m1")], (QList{ReceivedQrStatus::pending, ReceivedQrStatus::outputCompleted}));
    }

    // A marking code's GS as each choice types it: Ctrl+] reaches a terminal as the GS byte and
    // nothing in a GTK field (which takes no control characters from keys); a text in its place
    // or nothing reach both. Nothing else may appear in its place, such as a ']' or a 'ъ'.
    void theGsSeparatorIsTypedAsChosen_data()
    {
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<GroupSeparatorTyping>("typing");
        QTest::addColumn<QString>("expected");
        const QString gs(QChar(char16_t(0x1D)));
        const QStringList fields{QStringLiteral("0104600439931256215Nt3vh.MQmk8"), QStringLiteral("91EE06"),
                                 QStringLiteral("92Жk3=")};
        QTest::newRow("xterm, Ctrl+]") << QStringLiteral("xterm") << GroupSeparatorTyping::key << fields.join(gs);
        QTest::newRow("GTK, Ctrl+]") << QStringLiteral("GTK") << GroupSeparatorTyping::key << fields.join(QString());
        for (const QString &receiver : {QStringLiteral("xterm"), QStringLiteral("GTK")}) {
            QTest::addRow("%s, replaced", qPrintable(receiver))
                << receiver << GroupSeparatorTyping::text << fields.join(QStringLiteral("<GS>"));
            QTest::addRow("%s, left out", qPrintable(receiver)) << receiver << GroupSeparatorTyping::omit << fields.join(QString());
        }
    }

    void theGsSeparatorIsTypedAsChosen()
    {
        QFETCH(QString, receiver);
        QFETCH(GroupSeparatorTyping, typing);
        QFETCH(QString, expected);
        TypingReceiver &target = receiverNamed(receiver);
        Desk desk;
        desk.receiver().selectKeyAfterCode(KeyAfterCode::enter);
        desk.receiver().selectGroupSeparator({typing, QStringLiteral("<GS>")});
        QVERIFY(target.focus());
        target.clear();

        desk.send(QStringLiteral("m1"), QStringLiteral("0104600439931256215Nt3vh.MQmk8\u001D91EE06\u001D92Жk3="));
        expected += target.lineBreak();
        QCOMPARE(test::waitForText(target, expected), expected);
        QTRY_COMPARE(desk.status(QStringLiteral("m1")), ReceivedQrStatus::outputCompleted);
        // The row keeps the code as it came.
        QCOMPARE(desk.receiver().state().entries().constFirst().qrCode.count(QChar(char16_t(0x1D))), 2);
    }

    // Refused before a key is sent: neither the code nor the key after it arrives, and the next
    // code is typed with its own key only.
    void aFailedCodeGetsNoKeyAfterIt()
    {
        Desk desk;
        desk.receiver().selectKeyAfterCode(KeyAfterCode::enter);
        QVERIFY(m_gtk->focus());
        m_gtk->clear();

        desk.send(QStringLiteral("bad"), QStringLiteral("AB\u0001CD"));
        desk.send(QStringLiteral("good"), QStringLiteral("OK-1"));
        QCOMPARE(test::waitForText(*m_gtk, QStringLiteral("OK-1\n")), QStringLiteral("OK-1\n"));
        QTRY_COMPARE(desk.status(QStringLiteral("good")), ReceivedQrStatus::outputCompleted);
        QCOMPARE(desk.status(QStringLiteral("bad")), ReceivedQrStatus::outputFailed);
    }
};

int main(int argc, char *argv[])
{
    // Without a display the xcb platform cannot start; the test then skips itself.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    KeyAfterCodeTypingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "key_after_code_typing_test.moc"
