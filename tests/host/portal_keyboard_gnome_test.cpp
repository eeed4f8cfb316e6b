// The remote-input portal on headless mutter with xdg-desktop-portal-gnome, a native GTK field
// focused, the consent dialog answered by keyboard as a person would; what arrived is read back.
// CTest runs it inside tests/support/wayland-lab/mutter-headless.sh --portal. Plain mutter types
// with us.
#include "host/portal/portal_keyboard.h"
#include "support/wayland_lab.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>

#include <signal.h>

using namespace std::chrono_literals;
using namespace zantrel::test;
using zantrel::host::PortalKeyboard;
using State = PortalKeyboard::State;

namespace {

// GNOME 43's dialog: Tab to "Allow remote interaction", space turns it on, Tab Tab to "Share".
const QString share = QStringLiteral("Tab,space,Tab,Tab,Return");
const QString cancel = QStringLiteral("Escape");

// Long enough for the dialog to come up and be answered on a busy machine.
constexpr auto answerTimeout = 20s;

[[nodiscard]] TypingRun typing(const QString &text)
{
    return TypingRun([text] { PortalKeyboard::instance().type(text); });
}

[[nodiscard]] qsizetype focusLosses()
{
    return labEvents(gtkReceiver).count(QStringLiteral("focus-out"));
}

// What a GTK text view holds after the keys: a line break is one Return.
[[nodiscard]] QString asTyped(QString code)
{
    return code.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}

// Once the dialog has taken the focus from the field, presses the keys through mutter's own
// remote keyboard, as the lab does.
void answerDialog(qsizetype focusLossesBefore, const QString &keys)
{
    QTRY_VERIFY_WITH_TIMEOUT(focusLosses() > focusLossesBefore, 30000);
    QTest::qWait(1000);
    QCOMPARE(QProcess::execute(QStringLiteral(ZANTREL_WAYLAND_LAB "/mutter-rd-type.py"),
                               {QStringLiteral("--keysyms"), keys, QString()}),
             0);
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

private:
    QString m_expected;

    // Opens the session and answers the dialog; a code sent meanwhile waits for the answer and
    // is then typed, or fails with it. Keys that miss a dialog still coming up leave it
    // unanswered: then it is asked again, as the user would.
    State openAnswering(const QString &keys, const QString &codeMeanwhile)
    {
        PortalKeyboard &keyboard = PortalKeyboard::instance();
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const qsizetype before = focusLosses();
            keyboard.open();
            [&] { QCOMPARE(keyboard.state(), State::Opening); }();
            TypingRun meanwhile = typing(codeMeanwhile);
            answerDialog(before, keys);
            const std::optional<TypingFailure> failed = meanwhile.result();
            const State state = keyboard.state();
            if (state == State::Ready) {
                [&] { QVERIFY2(!failed, qPrintable(failed ? failed->message : QString())); }();
                m_expected += codeMeanwhile;
                [&] { QTRY_COMPARE(labReceived(gtkReceiver), m_expected); }();
            } else {
                [&] { QVERIFY(failed); }();
            }
            if (state != State::NoAnswer || QTest::currentTestFailed()) {
                return state;
            }
            qWarning("the dialog missed the keys; asking again");
        }
        return State::NoAnswer;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(insideWaylandLab(), "run inside tests/support/wayland-lab/mutter-headless.sh --portal");
        QCOMPARE(PortalKeyboard::instance().state(), State::Closed);
        PortalKeyboard::instance().setAnswerTimeout(answerTimeout);
    }

    void typesAfterConsent()
    {
        QCOMPARE(openAnswering(share, QStringLiteral("ABC-123_xyz 0104607038")), State::Ready);
        const QStringList codes = {
            QStringLiteral("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"),
            QStringLiteral("01\t046070\r\n(21)\n%+/z\r7 "),
        };
        for (const QString &code : codes) {
            const std::optional<TypingFailure> failed = typing(code).result();
            QVERIFY2(!failed, qPrintable(failed ? failed->message : QString()));
            m_expected += asTyped(code);
            QTRY_COMPARE(labReceived(gtkReceiver), m_expected);
        }
    }

    // The portal presses Control_L around bracketright: the GTK field ignores the chord, and
    // its key log shows it, apart from a ']' of the code's own.
    void typesTheSeparatorAsControlBracket()
    {
        const qsizetype logged = labEvents(gtkReceiver).size();
        const std::optional<TypingFailure> failed = typing(QStringLiteral("01\u001D91]\u001D")).result();
        QVERIFY2(!failed, qPrintable(failed ? failed->message : QString()));
        m_expected += QStringLiteral("0191]");
        QTRY_COMPARE(labReceived(gtkReceiver), m_expected);
        QCOMPARE(labPressesWithControl(gtkReceiver, logged, QStringLiteral("bracketright")), (QList<bool>{true, false, true}));
    }

    // Nothing of a code the layout cannot type: the next code lands right after the last.
    void refusesACodeOffTheLayout()
    {
        std::optional<TypingFailure> failed = typing(QStringLiteral("AB Жук-1")).result();
        QVERIFY(failed);
        QCOMPARE(failed->code, QStringLiteral("not_on_layout"));
        QVERIFY2(failed->message.contains(QStringLiteral("«Ж», «у», «к»")), qPrintable(failed->message));
        QVERIFY2(failed->message.contains(QStringLiteral("us")), qPrintable(failed->message));
        failed = typing(QStringLiteral("end")).result();
        QVERIFY(!failed);
        m_expected += QStringLiteral("end");
        QTRY_COMPARE(labReceived(gtkReceiver), m_expected);
    }

    // The session ends with the portal: codes fail until it is opened again.
    void closedUntilOpenedAgain()
    {
        stopPortal();
        QTRY_COMPARE(PortalKeyboard::instance().state(), State::Closed);
        const std::optional<TypingFailure> failed = typing(QStringLiteral("closed")).result();
        QVERIFY(failed);
        QCOMPARE(failed->code, QStringLiteral("portal_closed"));
    }

    // Nobody answers: a code waits for the bound, then fails, and the dialog is taken down.
    void unansweredDialog()
    {
        PortalKeyboard &keyboard = PortalKeyboard::instance();
        const qsizetype before = focusLosses();
        keyboard.setAnswerTimeout(5s);
        keyboard.open();
        const std::optional<TypingFailure> failed = typing(QStringLiteral("unanswered")).result();
        keyboard.setAnswerTimeout(answerTimeout);
        QVERIFY(failed);
        QCOMPARE(failed->code, QStringLiteral("portal_no_answer"));
        QVERIFY2(failed->message.contains(QStringLiteral("5 с")), qPrintable(failed->message));
        QCOMPARE(keyboard.state(), State::NoAnswer);
        QVERIFY(focusLosses() > before);
        QTRY_VERIFY(labEvents(gtkReceiver).trimmed().section(u'\n', -1).contains(QStringLiteral("focus-in")));
        QCOMPARE(labReceived(gtkReceiver), m_expected);
    }

    void refusedDialog()
    {
        QCOMPARE(openAnswering(cancel, QStringLiteral("refused")), State::Refused);
        const std::optional<TypingFailure> failed = typing(QStringLiteral("refused")).result();
        QVERIFY(failed);
        QCOMPARE(failed->code, QStringLiteral("portal_refused"));
        QVERIFY2(failed->message.contains(QStringLiteral("Спросить снова")), qPrintable(failed->message));
        QCOMPARE(labReceived(gtkReceiver), m_expected);
    }
};

QTEST_GUILESS_MAIN(PortalKeyboardGnomeTest)
#include "portal_keyboard_gnome_test.moc"
