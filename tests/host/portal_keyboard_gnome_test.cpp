// The remote-input portal on headless mutter with xdg-desktop-portal-gnome, its consent dialog
// answered by keyboard as a person would, a native GTK field focused; what arrived is read back.
// CTest runs it twice inside tests/support/wayland-lab/mutter-headless.sh: dialogAccepted with
// --portal-answer accept, dialogRefused with --portal-answer cancel. Plain mutter types with us.
#include "host/portal_keyboard.h"
#include "support/wayland_lab.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <signal.h>

using namespace std::chrono_literals;
using namespace zantrel::test;
using zantrel::host::PortalKeyboard;
using State = PortalKeyboard::State;

namespace {

// Enough for the dialog to come up and the lab to answer it.
constexpr int dialogMs = 60000;

[[nodiscard]] TypingRun typing(const QString &text)
{
    return TypingRun([text] { PortalKeyboard::instance().type(text); });
}

// What a GTK text view holds after the keys: a line break is one Return.
[[nodiscard]] QString asTyped(QString code)
{
    return code.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}

// Stops the portal service this test's bus started, as when the desktop restarts it: the
// sessions it held are gone without a word.
void stopPortal()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("GetConnectionUnixProcessID"));
    call.setArguments({QStringLiteral("org.freedesktop.portal.Desktop")});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const auto pid = pid_t(reply.arguments().value(0).toUInt());
    QVERIFY(pid > 1);
    QCOMPARE(kill(pid, SIGTERM), 0);
}

} // namespace

class PortalKeyboardGnomeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(zantrel::test::insideWaylandLab(),
                 "run inside tests/support/wayland-lab/mutter-headless.sh --portal-answer accept|cancel");
        QCOMPARE(PortalKeyboard::instance().state(), State::Closed);
    }

    void dialogAccepted()
    {
        PortalKeyboard &keyboard = PortalKeyboard::instance();
        keyboard.open();
        QCOMPARE(keyboard.state(), State::Opening);
        // A code that comes while the dialog is up waits for the answer.
        const QString first = QStringLiteral("ABC-123_xyz 0104607038");
        TypingRun whileAsking = typing(first);
        QTRY_COMPARE_WITH_TIMEOUT(keyboard.state(), State::Ready, dialogMs);
        std::optional<TypingFailure> failed = whileAsking.result();
        QVERIFY2(!failed, qPrintable(failed ? failed->message : QString()));
        QString expected = first;
        QTRY_COMPARE(labReceived(gtkReceiver), expected);

        const QStringList codes = {
            QStringLiteral("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"),
            QStringLiteral("01\t046070\r\n(21)\n%+/z\r7 "),
        };
        for (const QString &code : codes) {
            failed = typing(code).result();
            QVERIFY2(!failed, qPrintable(failed ? failed->message : QString()));
            expected += asTyped(code);
            QTRY_COMPARE(labReceived(gtkReceiver), expected);
        }

        // Nothing of a code the layout cannot type: the next code lands right after the last.
        failed = typing(QStringLiteral("AB Жук-1")).result();
        QVERIFY(failed);
        QCOMPARE(failed->code, QStringLiteral("not_on_layout"));
        QVERIFY2(failed->message.contains(QStringLiteral("«Ж», «у», «к»")), qPrintable(failed->message));
        QVERIFY2(failed->message.contains(QStringLiteral("us")), qPrintable(failed->message));
        failed = typing(QStringLiteral("end")).result();
        QVERIFY(!failed);
        expected += QStringLiteral("end");
        QTRY_COMPARE(labReceived(gtkReceiver), expected);

        // The session ends with the portal: codes fail until it is opened again.
        stopPortal();
        QTRY_COMPARE(keyboard.state(), State::Closed);
        failed = typing(QStringLiteral("closed")).result();
        QVERIFY(failed);
        QCOMPARE(failed->code, QStringLiteral("portal_closed"));

        // Asked again, and nobody answers this time: a code waits for the bound, then fails,
        // and the dialog is taken down.
        const qsizetype dialogsBefore = labEvents(gtkReceiver).count(QStringLiteral("focus-out"));
        keyboard.setAnswerTimeout(5s);
        keyboard.open();
        TypingRun unanswered = typing(QStringLiteral("unanswered"));
        failed = unanswered.result();
        QVERIFY(failed);
        QCOMPARE(failed->code, QStringLiteral("portal_no_answer"));
        QVERIFY2(failed->message.contains(QStringLiteral("5 с")), qPrintable(failed->message));
        QCOMPARE(keyboard.state(), State::NoAnswer);
        QVERIFY(labEvents(gtkReceiver).count(QStringLiteral("focus-out")) > dialogsBefore);
        QTRY_VERIFY(labEvents(gtkReceiver).trimmed().section(u'\n', -1).contains(QStringLiteral("focus-in")));
        QCOMPARE(labReceived(gtkReceiver), expected);
    }

    void dialogRefused()
    {
        PortalKeyboard &keyboard = PortalKeyboard::instance();
        keyboard.open();
        QTRY_COMPARE_WITH_TIMEOUT(keyboard.state(), State::Refused, dialogMs);
        const std::optional<TypingFailure> failed = typing(QStringLiteral("refused")).result();
        QVERIFY(failed);
        QCOMPARE(failed->code, QStringLiteral("portal_refused"));
        QVERIFY2(failed->message.contains(QStringLiteral("Спросить снова")), qPrintable(failed->message));
        QCOMPARE(labReceived(gtkReceiver), QString());
    }
};

QTEST_GUILESS_MAIN(PortalKeyboardGnomeTest)
#include "portal_keyboard_gnome_test.moc"
