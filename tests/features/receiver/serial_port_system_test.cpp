// libserialport itself, on this machine. Pseudo-terminals cannot stand in for a port: the
// library looks a name up under /sys/class/tty (where /dev/pts/N has no entry) and opening
// needs modem-control ioctls (TIOCMGET) that a pty refuses. So the written bytes are checked
// through the recording fake, and the real library is checked where it answers for itself.
// Real serial ports of the machine are listed but never opened.
#include "core/errors.h"
#include "features/receiver/outputs/port_name_order.h"
#include "features/receiver/outputs/serial_port_error.h"
#include "features/receiver/outputs/serial_port_operations.h"

#include <QDir>
#include <QTest>

#include <cerrno>

using namespace zantrel;
using receiver::SerialPortError;

namespace {

qsizetype openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

} // namespace

class SerialPortSystemTest : public QObject
{
    Q_OBJECT

private slots:
    void listsThisMachinesPortsInNaturalOrder()
    {
        const qsizetype before = openDescriptors();
        const QStringList names = receiver::listSerialPorts(*receiver::systemSerialLibrary());
        for (qsizetype i = 1; i < names.size(); ++i) {
            QVERIFY2(receiver::comparePortNames(names.at(i - 1), names.at(i)) <= 0, qPrintable(names.join(' ')));
        }
        QCOMPARE(openDescriptors(), before);
    }

    void reportsTheLibrarysErrorForAnUnknownName()
    {
        const qsizetype before = openDescriptors();
        try {
            receiver::writeCodeToSerialPort(*receiver::systemSerialLibrary(), QStringLiteral("/dev/zantrel-no-such-port"),
                                            QStringLiteral("ABC"));
            QFAIL("an unknown port was written");
        } catch (const SerialPortError &error) {
            QCOMPARE(error.systemErrorCode(), ENOENT);
            QVERIFY(!error.message().isEmpty());
        }
        QCOMPARE(openDescriptors(), before);
    }

    // The pty multiplexer is a tty the library finds but cannot open as a serial port: the
    // open-failure path, with the library's own reason and nothing left open.
    void reportsAPortThatCannotBeOpened()
    {
        const qsizetype before = openDescriptors();
        try {
            receiver::writeCodeToSerialPort(*receiver::systemSerialLibrary(), QStringLiteral(" /dev/ptmx "),
                                            QStringLiteral("ABC"));
            QFAIL("the pty multiplexer was written as a serial port");
        } catch (const StateError &error) {
            QVERIFY2(error.message().startsWith(QStringLiteral("Не удалось открыть /dev/ptmx: ")),
                     qPrintable(error.message()));
            QVERIFY(!error.message().endsWith(QStringLiteral("неизвестная ошибка")));
        }
        QCOMPARE(openDescriptors(), before);
    }
};

QTEST_GUILESS_MAIN(SerialPortSystemTest)
#include "serial_port_system_test.moc"
