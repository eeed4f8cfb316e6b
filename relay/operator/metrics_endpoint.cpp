/*
 * Answers health and metrics requests over HTTP with coroutines. start launches the accept loop on
 * the acceptor's strand; each accepted socket gets a strand of its own, where answer reads one
 * request, lets respond build the reply, writes it and shuts the connection down. m_open is
 * changed by answer and read by the accept loop, hence atomic. The coroutines are detached and use
 * this object's members, so it must exist for as long as they run.
 */
#include "operator/metrics_endpoint.h"

#include "operator/relay_log.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <utility>

namespace zantrel::relayserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// Operations awaited with this return their error in a tuple instead of throwing, so the
// coroutines can branch on it.
constexpr auto awaitResult = asio::as_tuple(asio::use_awaitable);
// A scraper sends one short GET; anything slower or larger is not one.
constexpr auto requestTimeout = std::chrono::seconds(10);
constexpr std::size_t maxRequestHeaderBytes = 4 * 1024;
constexpr std::size_t maxOpenConnections = 16;

// Tests the path first and the method second, so POST /other gives 404 and POST /metrics gives
// 405. The query is cut off, so /metrics?x=1 counts as /metrics; without a question mark find
// gives npos and substr keeps the whole target.
http::response<http::string_body> respond(const http::request<http::empty_body> &request, const MetricsEndpoint::Exposition &exposition)
{
    const auto target = request.target().substr(0, request.target().find('?'));
    http::status status = http::status::ok;
    std::string body;
    std::string type = "text/plain; charset=utf-8";
    if (target != "/healthz" && target != "/metrics") {
        status = http::status::not_found;
        body = "not found\n";
    } else if (request.method() != http::verb::get && request.method() != http::verb::head) {
        status = http::status::method_not_allowed;
        body = "only GET\n";
    } else if (target == "/healthz") {
        body = "ok\n";
    } else {
        type = "text/plain; version=0.0.4; charset=utf-8";
        body = exposition();
    }
    http::response<http::string_body> response{status, request.version()};
    response.set(http::field::server, "zantrel-relay");
    response.set(http::field::content_type, type);
    response.keep_alive(false);
    response.body() = std::move(body);
    // Sets Content-Length from the body, so it must follow the body's assignment and precede the
    // clearing below. A HEAD request thus gets the length that GET would have, without the text.
    response.prepare_payload();
    if (request.method() == http::verb::head) {
        response.body().clear();
    }
    return response;
}

} // namespace

// make_address throws on a malformed address, and the acceptor's constructor opens, binds and
// listens, throwing when one of them fails.
MetricsEndpoint::MetricsEndpoint(asio::io_context &io, const MetricsListen &listen, Exposition exposition)
    : m_io(io)
    , m_exposition(std::move(exposition))
    , m_acceptor(asio::make_strand(io), {asio::ip::make_address(listen.address), listen.port})
{
}

void MetricsEndpoint::start()
{
    asio::co_spawn(m_acceptor.get_executor(), acceptConnections(), asio::detached);
}

tcp::endpoint MetricsEndpoint::endpoint() const
{
    return m_acceptor.local_endpoint();
}

asio::awaitable<void> MetricsEndpoint::acceptConnections()
{
    for (;;) {
        tcp::socket socket(asio::make_strand(m_io));
        auto [error] = co_await m_acceptor.async_accept(socket, awaitResult);
        // The one error that ends the loop: it comes when the pending accept is cancelled or the
        // acceptor is closed.
        if (error == asio::error::operation_aborted) {
            co_return;
        }
        // Going on destroys the socket, so a connection over the limit is closed without an
        // answer. Other accept errors lead to another try.
        if (error || m_open.load() >= maxOpenConnections) {
            continue;
        }
        // Taken before the move, because the evaluation order of function arguments is not fixed
        // and the socket could already be moved from.
        const auto executor = socket.get_executor();
        asio::co_spawn(executor, answer(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> MetricsEndpoint::answer(tcp::socket socket)
{
    ++m_open;
    beast::tcp_stream stream(std::move(socket));
    // Set once, so reading the request and writing the reply share the same ten seconds.
    stream.expires_after(requestTimeout);
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(maxRequestHeaderBytes);
    auto [readError, read] = co_await http::async_read(stream, buffer, parser, awaitResult);
    if (!readError) {
        // A scraper that hangs up early costs nothing more.
        co_await http::async_write(stream, respond(parser.get(), m_exposition), awaitResult);
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    --m_open;
}

} // namespace zantrel::relayserver
