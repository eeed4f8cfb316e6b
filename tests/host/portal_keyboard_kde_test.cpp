// The remote-input portal on headless KWin with xdg-desktop-portal-kde and the layouts us,ru, a
// native GTK field focused; what arrived is read back. KDE's portal finds keys on the first
// layout and KWin reads them on the active one (ru turned "Ab1!," into "Фи1!б"), so with ru
// active a Latin code must be refused, never typed wrong. CTest runs it inside
// tests/support/wayland-lab/kwin-headless.sh --portal --layouts us,ru.
#include "host/portal/portal_keyboard.h"
#include "support/wayland_lab.h"

#include <QDBusConnection>
#include <QDBusMessage>

using namespace zantrel::test;
using zantrel::host::PortalKeyboard;
using State = PortalKeyboard::State;

namespace {

[[nodiscard]] std::optional<TypingFailure> type(const QString &text)
{
    return TypingRun([text] { PortalKeyboard::instance().type(text); }).result();
}

// As the layout indicator in the panel switches it.
void activateLayout(uint index)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.keyboard"), QStringLiteral("/Layouts"),
                                                       QStringLiteral("org.kde.KeyboardLayouts"),
                                                       QStringLiteral("setLayout"));
    call.setArguments({index});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    QVERIFY2(reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool(),
             qPrintable(reply.errorMessage()));
}

} // namespace

class PortalKeyboardKdeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(zantrel::test::insideWaylandLab(),
                 "run inside tests/support/wayland-lab/kwin-headless.sh --portal --layouts us,ru");
        // An unsandboxed program gets its session without a dialog on KDE.
        PortalKeyboard::instance().open();
        QTRY_COMPARE_WITH_TIMEOUT(PortalKeyboard::instance().state(), State::Ready, 30000);
    }

    void typesOnlyWhenTheFirstLayoutIsActive()
    {
        const QString ascii = QStringLiteral("ABC-123_xyz !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
        std::optional<TypingFailure> failed = type(ascii);
        QVERIFY2(!failed, qPrintable(failed ? failed->message : QString()));
        QString expected = ascii;
        QTRY_COMPARE(labReceived(gtkReceiver), expected);

        activateLayout(1);
        for (const QString &code : {QStringLiteral("Ab1!,"), QStringLiteral("Жук"), QStringLiteral("01\u001D91")}) {
            failed = type(code);
            QVERIFY2(failed, qPrintable(code));
            QCOMPARE(failed->code, QStringLiteral("not_on_layout"));
            QVERIFY2(failed->message.contains(QStringLiteral("us")), qPrintable(failed->message));
        }

        // The refused codes left nothing: the next one lands right after the first.
        activateLayout(0);
        failed = type(QStringLiteral("01\t(21)\n7"));
        QVERIFY2(!failed, qPrintable(failed ? failed->message : QString()));
        expected += QStringLiteral("01\t(21)\n7");
        QTRY_COMPARE(labReceived(gtkReceiver), expected);
    }

    // Control_L around bracketright: the GTK field ignores the chord, its key log shows it.
    void typesTheSeparatorAsControlBracket()
    {
        const qsizetype logged = labEvents(gtkReceiver).size();
        const QString before = labReceived(gtkReceiver);
        const std::optional<TypingFailure> failed = type(QStringLiteral("01\u001D91]\u001D"));
        QVERIFY2(!failed, qPrintable(failed ? failed->message : QString()));
        QTRY_COMPARE(labReceived(gtkReceiver), before + QStringLiteral("0191]"));
        QCOMPARE(labPressesWithControl(gtkReceiver, logged, QStringLiteral("bracketright")), (QList<bool>{true, false, true}));
    }
};

QTEST_GUILESS_MAIN(PortalKeyboardKdeTest)
#include "portal_keyboard_kde_test.moc"
