/*
 * Drives the code that writes one code to a serial port, and the code that lists ports, against a
 * recording fake instead of hardware. A test sets the fake's failure point, accepted byte count,
 * error or port names first, makes the call, then reads back the recorded calls and bytes. The
 * port, its configuration and the port list must be given back on success and failure alike, which
 * holdsNothing() checks. A test with a _data twin runs once for each row that the twin adds.
 */
#include "core/errors.h"
#include "features/receiver/outputs/serial_port_error.h"
#include "features/receiver/outputs/serial_port_operations.h"
#include "support/fake_serial_library.h"

#include <QTest>

using namespace zantrel;
using receiver::SerialPortError;
using test::FakeSerialLibrary;

namespace {

// The calls of a successful write of ABC, in order. The wait of 1006 ms covers five bytes, ABC
// plus CR LF: 50 bits at 9600 baud take 5.2 ms, rounded up to 6, on top of a fixed 1000. The drain
// comes before the close, so that the output has left before the port is given up.
const QStringList fullWrite{
    "portByName(COM7)", "open(write)", "newConfig", "baudrate(9600)", "bits(8)", "parity(none)",
    "stopbits(1)", "flowcontrol(none)", "setConfig", "blockingWrite(1006)", "drain", "close",
    "freeConfig", "freePort"};

} // namespace

class SerialPortOperationsTest : public QObject
{
    Q_OBJECT

private slots:
    void writesOneCodeInTheLibrarysOrder()
    {
        FakeSerialLibrary library;
        // The space, tab and no-break space around the name must be gone by the first recorded
        // call, portByName(COM7).
        receiver::writeCodeToSerialPort(library, QStringLiteral(" \tCOM7\u00A0"), QStringLiteral("ABC"));

        QCOMPARE(library.calls, fullWrite);
        // A list of one element also demands that the code and its CR LF go out in a single write.
        QCOMPARE(library.written, (QList<QByteArray>{QByteArray::fromHex("414243" "0D0A")}));
        QVERIFY(library.holdsNothing());
    }

    void writesTheCodeUntrimmedAsUtf8_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("ascii") << "ABC" << QByteArray::fromHex("4142430D0A");
        QTest::newRow("cyrillic, two bytes a letter") << "Жук" << QByteArray::fromHex("D096D183D0BA0D0A");
        // Unlike the port name, the code keeps its outer spaces.
        QTest::newRow("spaces kept") << " 1 " << QByteArray::fromHex("2031200D0A");
        // An empty code is not refused: the line ending goes out alone.
        QTest::newRow("empty code") << "" << QByteArray::fromHex("0D0A");
    }

    void writesTheCodeUntrimmedAsUtf8()
    {
        QFETCH(QString, code);
        QFETCH(QByteArray, bytes);

        FakeSerialLibrary library;
        receiver::writeCodeToSerialPort(library, QStringLiteral("COM7"), code);
        QCOMPARE(library.written, QList<QByteArray>{bytes});
    }

    // The name is trimmed first, em space included, and refused when nothing is left. The empty
    // call record shows that this happens before any port is looked up.
    void refusesABlankPortBeforeTheLibrary()
    {
        FakeSerialLibrary library;
        try {
            receiver::writeCodeToSerialPort(library, QStringLiteral(" \u2003 "), QStringLiteral("ABC"));
            QFAIL("a blank port was accepted");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), QStringLiteral("Не выбран последовательный порт"));
        }
        QVERIFY(library.calls.isEmpty());
    }

    // Every step that can fail, with what the caller sees and what is released afterwards.
    void releasesEverythingWhenAStepFails_data()
    {
        QTest::addColumn<QString>("failAt");
        QTest::addColumn<int>("writtenCount"); // -1: all of it
        QTest::addColumn<QString>("text");
        // The last calls expected, in order. A step that failed leaves nothing of its own to
        // release, so a failed open frees the port but does not close it.
        QTest::addColumn<QStringList>("cleanup");

        // text() adds the kind of failure before the message and, for a library error, the system
        // code after it.
        const QString libraryError = QStringLiteral("Serial port error: Injected failure (system error 5)");
        const QStringList closeAll{"close", "freeConfig", "freePort"};
        QTest::newRow("portByName") << "portByName" << -1 << libraryError << QStringList();
        QTest::newRow("open") << "open" << -1
                              << "Bad state: Не удалось открыть COM7: Injected failure" << QStringList{"freePort"};
        QTest::newRow("newConfig") << "newConfig" << -1 << libraryError
                                   << QStringList{"close", "freePort"};
        // By these steps the port is open and a configuration exists, so they share the full
        // cleanup.
        for (const char *step : {"baudrate", "bits", "parity", "stopbits", "flowcontrol", "setConfig"}) {
            QTest::newRow(step) << step << -1 << libraryError << closeAll;
        }
        // What the port still holds of a broken write is dropped, so it cannot reach the line
        // later and run into the next code.
        const QStringList dropAndCloseAll = QStringList{"flush(output)"} + closeAll;
        QTest::newRow("blockingWrite") << "blockingWrite" << -1 << libraryError << dropAndCloseAll;
        // The fake takes 2 of the 5 bytes (ABC and CR LF), and the shortfall must be reported and
        // cleaned up like a failed write.
        QTest::newRow("short write") << "" << 2
                                     << "Bad state: В COM7 записано 2 из 5 байт" << dropAndCloseAll;
    }

    void releasesEverythingWhenAStepFails()
    {
        QFETCH(QString, failAt);
        QFETCH(int, writtenCount);
        QFETCH(QString, text);
        QFETCH(QStringList, cleanup);

        FakeSerialLibrary library;
        library.failAt = failAt;
        // A count of -1 leaves the fake's own setting alone, so the write is not cut short.
        if (writtenCount >= 0) {
            library.writtenCount = writtenCount;
        }
        try {
            receiver::writeCodeToSerialPort(library, QStringLiteral("COM7"), QStringLiteral("ABC"));
            QFAIL("the write succeeded");
        } catch (const Failure &failure) {
            QCOMPARE(failure.text(), text);
        }
        QVERIFY(library.holdsNothing());
        // A drain would wait for the output of a write that never fully happened, so no row may
        // reach it.
        QVERIFY(!library.calls.contains("drain"));
        // Only the tail of the record is compared, because the calls before the cleanup differ
        // with the failing step.
        QCOMPARE(library.calls.mid(library.calls.size() - cleanup.size()), cleanup);
    }

    // The write must be given the time the line needs at 9600 baud (ten bits a byte) and then
    // some; a code too long for any fitting wait is refused before the port is opened.
    void writeTimeFitsTheLength_data()
    {
        QTest::addColumn<int>("codeBytes"); // without CR LF
        QTest::addColumn<QString>("write"); // the write call, or the refusal

        QTest::newRow("short") << 3 << "blockingWrite(1006)";
        QTest::newRow("one second of line") << 958 << "blockingWrite(2000)";
        // With CR LF, 958 bytes make 960, which take exactly 1000 ms. One byte more takes 1001.04
        // ms and must give 1002 plus the fixed 1000, so the time is rounded up, not to the
        // nearest.
        QTest::newRow("beyond one second") << 959 << "blockingWrite(2002)";
        QTest::newRow("longest QR code") << 7089 << "blockingWrite(8387)";
        // The line ending counts towards the limit: 8190 and 2 make exactly 8192.
        QTest::newRow("longest accepted") << 8190 << "blockingWrite(9534)";
        QTest::newRow("one byte too long") << 8191
                                           << "Bad state: Код из 8193 байт не записан в COM7: в порт записывается не больше 8192 байт";
    }

    void writeTimeFitsTheLength()
    {
        QFETCH(int, codeBytes);
        QFETCH(QString, write);

        FakeSerialLibrary library;
        // The outcome picks what the write column is compared with, the call or the refusal. A
        // refusal in a row that expects a call still fails, since the texts differ.
        try {
            receiver::writeCodeToSerialPort(library, QStringLiteral("COM7"), QString(codeBytes, QLatin1Char('7')));
            QCOMPARE(library.calls.filter(QStringLiteral("blockingWrite")), QStringList{write});
            QCOMPARE(library.written.value(0).size(), codeBytes + 2);
        } catch (const StateError &error) {
            QCOMPARE(error.text(), write);
            QVERIFY(library.calls.isEmpty());
        }
        QVERIFY(library.holdsNothing());
    }

    // SerialPortError keeps the reason and the number apart, so a caller can test the code without
    // parsing text.
    void carriesTheLibrarysErrorCode()
    {
        FakeSerialLibrary library;
        library.failAt = QStringLiteral("setConfig");
        library.errorCode = 13;
        library.errorMessage = "Permission denied";
        try {
            receiver::writeCodeToSerialPort(library, QStringLiteral("COM7"), QStringLiteral("x"));
            QFAIL("the write succeeded");
        } catch (const SerialPortError &error) {
            QCOMPARE(error.message(), QStringLiteral("Permission denied"));
            QCOMPARE(error.systemErrorCode(), 13);
        }
    }

    // A null message from the library is replaced by a fixed phrase. A failed open arrives as
    // StateError, not SerialPortError, and names the trimmed port.
    void namesAnUnknownReasonWhenTheLibraryHasNone()
    {
        FakeSerialLibrary library;
        library.failAt = QStringLiteral("open");
        library.errorMessage = nullptr;
        try {
            receiver::writeCodeToSerialPort(library, QStringLiteral(" COM7 "), QStringLiteral("x"));
            QFAIL("the write succeeded");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("Не удалось открыть COM7: неизвестная ошибка"));
        }
        QVERIFY(library.holdsNothing());
    }

    // Three Cyrillic letters take six bytes, so the total with CR LF is 8, where counting
    // characters would give 5.
    void countsBytesNotCharactersInAShortWrite()
    {
        FakeSerialLibrary library;
        library.writtenCount = 3;
        try {
            receiver::writeCodeToSerialPort(library, QStringLiteral("COM7"), QStringLiteral("Жук"));
            QFAIL("the write succeeded");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("В COM7 записано 3 из 8 байт"));
        }
    }

    void listsNamedPortsInNaturalOrder()
    {
        FakeSerialLibrary library;
        // The null name is dropped. Case is ignored and digits compare as numbers, so com1, COM2
        // and COM10 follow each other. The lone byte B9 is not valid UTF-8 and comes out as the
        // Latin-1 character ¹, while ttyÜ1 is decoded as UTF-8.
        library.portNames = {"COM10", "COM2", nullptr, "com1", "LPT1", "ttyÜ1", "COM\xB9"};
        const QStringList names = receiver::listSerialPorts(library);

        QCOMPARE(names, (QStringList{"com1", "COM2", "COM10", QStringLiteral("COM¹"), "LPT1", QStringLiteral("ttyÜ1")}));
        QVERIFY(library.holdsNothing());
    }

    // A failed listing whose error code is 0 means no ports and gives an empty list; a nonzero
    // code is thrown.
    void listingFailsOnlyWithASystemErrorCode_data()
    {
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<bool>("fails");

        QTest::newRow("system error") << 2 << true;
        QTest::newRow("no system error") << 0 << false;
    }

    void listingFailsOnlyWithASystemErrorCode()
    {
        QFETCH(int, errorCode);
        QFETCH(bool, fails);

        FakeSerialLibrary library;
        library.failAt = QStringLiteral("listPorts");
        library.errorCode = errorCode;
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(SerialPortError, receiver::listSerialPorts(library));
        } else {
            QCOMPARE(receiver::listSerialPorts(library), QStringList());
        }
        QVERIFY(library.holdsNothing());
    }

    // The twenty-digit number is beyond 64 bits, so the listing throws after the library has
    // handed out its list, which must be freed on that way out too.
    void listingFreesTheListWhenANumberIsTooLong()
    {
        FakeSerialLibrary library;
        library.portNames = {"COM1", "COM99999999999999999999"};
        QVERIFY_THROWS_EXCEPTION(FormatError, receiver::listSerialPorts(library));
        QVERIFY(library.holdsNothing());
    }
};

QTEST_GUILESS_MAIN(SerialPortOperationsTest)
#include "serial_port_operations_test.moc"
