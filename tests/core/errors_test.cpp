/*
 * Checks the text shown for each kind of failure, by throwing it and passing the caught exception
 * to failureText(), and the parts that the error types keep separately.
 */
#include "core/connection_exception.h"
#include "core/errors.h"
#include "core/wire/relay_records.h"

#include <QTest>

#include <stdexcept>

using namespace zantrel;

class ErrorsTest : public QObject
{
    Q_OBJECT

private:
    // Throws a copy of any type and catches everything, since failureText() takes an exception_ptr
    // and has to cope with types outside std::exception, such as the int below.
    template <typename E>
    static QString textOfThrown(E failure)
    {
        try {
            throw failure;
        } catch (...) {
            return failureText(std::current_exception());
        }
    }

private Q_SLOTS:
    void textForms()
    {
        QCOMPARE(textOfThrown(FormatError(QStringLiteral("Поле uid отсутствует или пустое"))),
                 QStringLiteral("Format error: Поле uid отсутствует или пустое"));
        QCOMPARE(textOfThrown(StateError(QStringLiteral("Не удалось открыть COM3: занят"))),
                 QStringLiteral("Bad state: Не удалось открыть COM3: занят"));
        // No prefix here, unlike the two above: the message is the whole text.
        QCOMPARE(textOfThrown(ConnectionException(QStringLiteral("Сервер закрыл соединение до авторизации"))),
                 QStringLiteral("Сервер закрыл соединение до авторизации"));
        // The text joins code and message; the first argument, scan-1, does not appear in it.
        QCOMPARE(textOfThrown(wire::RelayBackendError(QStringLiteral("scan-1"), QStringLiteral("receiver_offline"),
                                                       QStringLiteral("Получатель не в сети"))),
                 QStringLiteral("receiver_offline: Получатель не в сети"));
        QCOMPARE(textOfThrown(std::runtime_error("socket closed")), QStringLiteral("socket closed"));
        QCOMPARE(textOfThrown(42), QStringLiteral("Unknown error"));
    }

    void keepsMessageApartFromTextForm()
    {
        const FormatError format(QStringLiteral("UID получателя имеет неверный формат"));
        QCOMPARE(format.message(), QStringLiteral("UID получателя имеет неверный формат"));
        // what() carries the prefixed text as UTF-8, not the bare message.
        QCOMPARE(QString::fromUtf8(format.what()), format.text());

        const ConnectionException connection(QStringLiteral("Не удалось подключиться к серверу: x"), 2, 3, true);
        QCOMPARE(connection.attempt(), 2);
        QCOMPARE(connection.maxAttempts(), 3);
        QVERIFY(connection.willRetry());
        // Without attempt numbers the attempt is empty rather than 0.
        QCOMPARE(ConnectionException(QStringLiteral("m")).attempt(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(ErrorsTest)
#include "errors_test.moc"
