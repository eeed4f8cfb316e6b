/*
 * Gives tests databases on a PostgreSQL server and starts or stops that server through
 * pg_ctlcluster. Each query() opens a connection of its own and closes it on return, so no
 * connection is held across a stop() and start(). The connection strings name only the database;
 * libpq takes the rest from the PG* environment variables.
 */
#include "postgres_server.h"

#include <libpq-fe.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <memory>
#include <vector>

namespace zantrel::test {

namespace {

bool controlCluster(const QStringList &action)
{
    QProcess control;
    control.start(QStringLiteral("pg_ctlcluster"), QStringList{qEnvironmentVariable("PGVERSION"), QStringLiteral("regress")} + action);
    const bool ended = control.waitForFinished(60'000);
    // The exit code means something only after a normal exit, so the timeout and a crash are ruled
    // out first.
    if (!ended || control.exitStatus() != QProcess::NormalExit || control.exitCode() != 0) {
        qWarning("pg_ctlcluster %s: %s", qPrintable(action.join(u' ')), control.readAllStandardError().constData());
        return false;
    }
    return true;
}

} // namespace

std::string PostgresServer::freshDatabase()
{
    // The process id keeps test programs running side by side apart, and the counter separates the
    // databases of one object: zantrel_test_4711_1, then zantrel_test_4711_2.
    const std::string name = "zantrel_test_" + std::to_string(QCoreApplication::applicationPid()) + '_' + std::to_string(++m_databases);
    // Names cannot be parameters; this one is made here from digits.
    query("dbname=postgres", ("CREATE DATABASE " + name).c_str());
    return "dbname=" + name;
}

std::string PostgresServer::password()
{
    return qEnvironmentVariable("PGPASSWORD").toStdString();
}

std::string PostgresServer::query(const std::string &database, const char *sql, std::initializer_list<std::string> params)
{
    // libpq hands back a connection object even when connecting fails, and it must be finished all
    // the same.
    const std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(database.c_str()), &PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK) {
        // qFail() records the failure but does not leave the function, hence the return.
        QTest::qFail(PQerrorMessage(connection.get()), __FILE__, __LINE__);
        return {};
    }
    // These pointers borrow from params, which outlives the call below.
    std::vector<const char *> values;
    for (const auto &param : params) {
        values.push_back(param.c_str());
    }
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexecParams(connection.get(), sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0), &PQclear);
    const auto status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        QTest::qFail(PQresultErrorMessage(result.get()), __FILE__, __LINE__);
        return {};
    }
    // An SQL NULL also comes out as an empty string. The text is copied before the result is
    // cleared.
    return PQntuples(result.get()) > 0 ? PQgetvalue(result.get(), 0, 0) : std::string();
}

bool PostgresServer::stop()
{
    // Fast mode disconnects the clients instead of waiting for them to leave.
    return controlCluster({QStringLiteral("stop"), QStringLiteral("--mode"), QStringLiteral("fast")});
}

bool PostgresServer::start()
{
    return controlCluster({QStringLiteral("start")});
}

} // namespace zantrel::test
