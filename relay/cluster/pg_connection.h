#pragma once

#include "cluster/postgres_settings.h"

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

struct pg_conn;
struct pg_result;

namespace zantrel::relayserver {

// One connection to the registry's server, made when first needed and made again after a
// failure, so the relay recovers by itself once the server is back. No call waits long:
// connecting gives up after a few seconds, a statement too, and a dead peer is noticed by
// the socket's own timeouts. Used by one thread at a time.
class PgConnection
{
public:
    struct Param
    {
        std::string_view value;
        // Bytes as they are (a bytea); otherwise text.
        bool binary = false;
    };

    struct ResultDeleter
    {
        void operator()(pg_result *result) const;
    };
    using Result = std::unique_ptr<pg_result, ResultDeleter>;

    explicit PgConnection(PgSettings settings);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // One statement with its parameters ($1, $2, ...), never text built from them. StoreError
    // when it fails; the connection is dropped then, and the next call starts a new one.
    Result run(const char *sql, std::initializer_list<Param> params = {});
    // The server's description of where this connection went, for the operator.
    [[nodiscard]] std::string describe() const;

private:
    void connect();
    void drop();

    const PgSettings m_settings;
    pg_conn *m_connection = nullptr;
    // After a failed attempt, calls fail at once for a moment rather than each waiting for
    // a server that is not there.
    std::chrono::steady_clock::time_point m_retryAt;
    std::string m_lastFailure;
};

} // namespace zantrel::relayserver
