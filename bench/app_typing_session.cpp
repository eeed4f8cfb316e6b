// The application as a receiver in keyboard mode, shown in the desktop session it runs in, on a
// relay process of its own; a source sends it each code, one at a time, and for each one line
// says what reached the focused window, what the application's table says and how the relay
// acknowledged the send. Run inside a wayland-lab script (bench/app_typing_in_compositors.sh
// does), with the lab's receiver that has the focus:
//   app_typing_session [--focus-command CMD] gtk-wayland|foot-wayland|xterm-x11 CODE...
// The application's window takes the focus where the compositor maps it at once; CMD (run by
// sh once the application is connected) gives it back to the receiver.
// Each line: "row<TAB>code<TAB>what arrived<TAB>row status<TAB>acknowledgement", escaped.
#include "core/platform/preference_store.h"
#include "core/wire/code_payload.h"
#include "core/wire/protocol.h"
#include "features/receiver/screens/received_codes_model.h"
#include "features/receiver/history/received_history_file.h"
#include "support/app_process.h"
#include "support/relay_client.h"
#include "support/relay_process.h"
#include "support/wayland_lab.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace zantrel;
using namespace zantrel::test;

namespace {

// Until the portal's consent dialog is answered and the text is typed out.
constexpr int outputMs = 90'000;
// What the receiver got stays the same this long once the row is final.
constexpr int quietMs = 1'500;

// Visible in one table cell: backslash escapes for controls, everything else as it is.
QString escaped(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (c == u'\n') {
            out += QStringLiteral("\\n");
        } else if (c == u'\r') {
            out += QStringLiteral("\\r");
        } else if (c == u'\t') {
            out += QStringLiteral("\\t");
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

// A read-only look at an SQLite file another process writes; each call its own connection.
template <typename Read>
auto readSqlite(const QString &path, const QString &statement, const QVariantList &values, Read read)
{
    const QString name = QStringLiteral("bench-read");
    decltype(read(std::declval<QSqlQuery &>())) result{};
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
        if (database.open()) {
            QSqlQuery query(database);
            query.prepare(statement);
            for (const QVariant &value : values) {
                query.addBindValue(value);
            }
            if (query.exec()) {
                result = read(query);
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

// The application's device: the one the relay registered besides the source.
QString appUid(const RelayProcess &relay, const QString &sourceUid)
{
    return readSqlite(relay.databaseFile(), QStringLiteral("SELECT uid FROM devices WHERE uid <> ?"), {sourceUid},
                      [](QSqlQuery &query) { return query.next() ? query.value(0).toString() : QString(); });
}

// The row's result column as the table shows it, with the reason of a failure; empty while the
// output is still under way.
QString rowStatus(const QString &historyFile, const QString &messageId)
{
    return readSqlite(historyFile, QStringLiteral("SELECT mode, status, error FROM received_codes WHERE message_id = ?"),
                      {messageId}, [](QSqlQuery &query) {
                          if (!query.next()) {
                              return QString();
                          }
                          receiver::ReceivedQrEntry entry;
                          entry.mode = receiver::modeFromName(query.value(0).toString()).value_or(receiver::ReceiverOutputMode::none);
                          entry.status = receiver::statusFromName(query.value(1).toString()).value_or(receiver::ReceivedQrStatus::pending);
                          if (entry.status != receiver::ReceivedQrStatus::outputCompleted
                              && entry.status != receiver::ReceivedQrStatus::outputFailed) {
                              return QString();
                          }
                          const QString error = query.value(2).toString();
                          return statusLabel(entry) + (error.isEmpty() ? QString() : QStringLiteral(": ") + error);
                      });
}

// The receiver's text once it stopped changing.
QString quietText(const QString &receiver)
{
    QString text = labReceived(receiver);
    QElapsedTimer unchanged;
    unchanged.start();
    const bool quiet = QTest::qWaitFor(
        [&] {
            const QString now = labReceived(receiver);
            if (now != text) {
                text = now;
                unchanged.restart();
            }
            return unchanged.elapsed() >= quietMs;
        },
        10 * quietMs);
    if (!quiet) {
        std::fprintf(stderr, "app_typing_session: %s kept changing\n", qPrintable(receiver));
    }
    return text;
}

// The Qt platform plugin the process loaded (wayland-egl, xcb...).
QString platformPlugin(qint64 processId)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(processId));
    if (!maps.open(QIODevice::ReadOnly)) {
        return QStringLiteral("unknown");
    }
    static const QRegularExpression plugin(QStringLiteral("/platforms/libq([^/\\s]+)\\.so"));
    const QRegularExpressionMatch match = plugin.match(QString::fromUtf8(maps.readAll()));
    return match.hasMatch() ? match.captured(1) : QStringLiteral("unknown");
}

QString acknowledgement(const std::optional<wire::Json> &answer)
{
    if (!answer) {
        return QStringLiteral("none");
    }
    const std::string type = answer->value(wire::protocol::typeField, "");
    if (type == wire::protocol::errorType) {
        const wire::Json error = answer->value(wire::protocol::errorField, wire::Json::object());
        return QStringLiteral("%1 %2").arg(QString::fromStdString(type),
                                           QString::fromStdString(error.value(wire::protocol::codeField, "")));
    }
    return QString::fromStdString(type);
}

void fail(const QString &why)
{
    std::fprintf(stderr, "app_typing_session: %s\n", qPrintable(why));
    std::exit(2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    QString focusCommand;
    if (arguments.size() > 1 && arguments.first() == QLatin1String("--focus-command")) {
        focusCommand = arguments.at(1);
        arguments = arguments.mid(2);
    }
    if (arguments.size() < 2 || !insideWaylandLab()) {
        fail(QStringLiteral("run inside a wayland-lab script: app_typing_session [--focus-command CMD] RECEIVER CODE..."));
    }
    const QString receiver = arguments.first();
    // Where the application keeps its table, as it finds it from the same environment.
    QCoreApplication::setOrganizationName(QStringLiteral("Zantrel"));
    QCoreApplication::setApplicationName(QStringLiteral("Zantrel"));
    const QString historyFile = receiver::defaultReceivedHistoryPath();

    RelayProcess relay;
    if (!relay.start()) {
        fail(QStringLiteral("the relay did not start: ") + relay.stderrText());
    }
    RelayClient source(relay);
    const std::optional<TestIdentity> sourceIdentity = source.open() ? source.registerDevice() : std::nullopt;
    if (!sourceIdentity) {
        fail(QStringLiteral("the source could not register"));
    }

    // A receiver desk as it is after a session in keyboard mode, started at login.
    QTemporaryDir settings;
    {
        platform::PreferenceStore store(settings.filePath(QStringLiteral("Zantrel/Zantrel.conf")));
        store.setText(QStringLiteral("last_role"), QStringLiteral("receiver"));
        store.setText(QStringLiteral("receiver_output_mode"), QStringLiteral("keyboard"));
    }
    qputenv("ZANTREL_TEST_RELAY_CA", relay.filePath(QStringLiteral("cert.pem")).toUtf8());
    AppProcess app(QStringLiteral(ZANTREL_SCRIPTED_APP), settings.path(), relay.url(), {QStringLiteral("--background")},
                   AppProcess::Screen::session);
    QString uid;
    const bool connected = QTest::qWaitFor(
        [&] {
            uid = app.reports().filter(QStringLiteral("connected=1")).isEmpty() ? QString() : appUid(relay, sourceIdentity->uid);
            return !uid.isEmpty();
        },
        AppProcess::startMs);
    if (!connected) {
        fail(QStringLiteral("the application did not connect: ") + app.reports().join(u'\n'));
    }
    std::fprintf(stderr, "app_typing_session: the application is %s: %s\n", qPrintable(uid),
                 qPrintable(app.reports().join(QStringLiteral(" | "))));
    std::printf("platform\t%s\n", qPrintable(platformPlugin(app.processId())));
    if (!focusCommand.isEmpty()) {
        QProcess focus;
        focus.setProcessChannelMode(QProcess::ForwardedChannels);
        focus.start(QStringLiteral("sh"), {QStringLiteral("-c"), focusCommand});
        if (!focus.waitForFinished(10'000) || focus.exitCode() != 0) {
            fail(QStringLiteral("the focus command failed: ") + focusCommand);
        }
        QTest::qWait(1'000);
    }

    int number = 0;
    for (const QString &code : arguments.mid(1)) {
        const QString id = QStringLiteral("code-%1").arg(++number);
        const QString before = quietText(receiver);
        source.send(wire::Json{{wire::protocol::typeField, wire::protocol::sendType},
                                {wire::protocol::idField, id.toStdString()},
                                {wire::protocol::toField, uid.toStdString()},
                                {wire::protocol::payloadField, wire::codePayload(code)}});
        const QString acked = acknowledgement(source.next(10'000));
        QString status;
        if (!QTest::qWaitFor([&] { return !(status = rowStatus(historyFile, id)).isEmpty() || !app.isRunning(); }, outputMs)) {
            status = QStringLiteral("(no result in %1 s)").arg(outputMs / 1000);
        } else if (status.isEmpty()) {
            status = QStringLiteral("(the application ended)");
        }
        const QString after = quietText(receiver);
        const QString arrived = after == before        ? QStringLiteral("(nothing)")
                                : after.startsWith(before) ? escaped(after.mid(before.size()))
                                                           : QStringLiteral("(text replaced) ") + escaped(after);
        std::printf("row\t%s\t%s\t%s\t%s\n", qPrintable(escaped(code)), qPrintable(arrived), qPrintable(status),
                    qPrintable(acked));
        std::fflush(stdout);
    }
    std::fprintf(stderr, "app_typing_session: the application shows %s\n", qPrintable(app.reports().value(app.reports().size() - 1)));
    return 0;
}
