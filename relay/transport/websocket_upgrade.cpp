/*
 * Takes a new TLS stream through its handshake and one HTTP request, then either hands back the
 * 101 answer, unsent, or returns text saying why the connection ends. The checks run in a fixed
 * order: health check, path, upgrade, then version and key. A request that fails one of the last
 * three is counted in refusedConnections and answered before the coroutine returns; failed
 * handshakes, unreadable requests and health checks are not counted.
 */
#include "transport/websocket_upgrade.h"

#include "core/wire/protocol.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <openssl/evp.h>

#include <array>

namespace zantrel::relayserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr auto awaitResult = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t maxRequestHeaderBytes = 8 * 1024;
constexpr std::size_t maxKeyLength = 24;

// The target without its query.
std::string_view pathOf(std::string_view target)
{
    // Without a '?', find gives npos and the whole target is kept; the view points into the
    // caller's request.
    return target.substr(0, target.find('?'));
}

std::string acceptKey(std::string_view key)
{
    const std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned digestSize = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &digestSize, EVP_sha1(), nullptr);
    std::array<unsigned char, 64> encoded{};
    // A SHA-1 digest of 20 bytes becomes 28 characters plus a terminating NUL, which the returned
    // size leaves out.
    const int size = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digestSize));
    return {reinterpret_cast<const char *>(encoded.data()), static_cast<std::size_t>(size)};
}

// A balancer on another machine asks through the port devices use: answered by the shard that
// would serve a device, so a node that accepts but no longer works is seen down.
bool isHealthCheck(const http::request<http::empty_body> &request)
{
    return pathOf(request.target()) == "/healthz"
        && (request.method() == http::verb::get || request.method() == http::verb::head) && !beast::websocket::is_upgrade(request);
}

asio::awaitable<void> answer(TlsStream &tls, const http::request<http::empty_body> &request, http::status status)
{
    http::response<http::string_body> response{status, request.version()};
    response.set(http::field::server, "zantrel-relay");
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    if (status == http::status::upgrade_required) {
        response.set(http::field::upgrade, "websocket");
        response.set(http::field::sec_websocket_version, "13");
    }
    response.keep_alive(false);
    response.body() = status == http::status::ok ? "ok\n" : std::string(http::obsolete_reason(status)) + '\n';
    // Sets Content-Length from the full body, so it must come before the clearing below: a HEAD on
    // /healthz gets length 3 and no body.
    response.prepare_payload();
    if (request.method() == http::verb::head) {
        response.body().clear();
    }
    co_await http::async_write(tls, response, awaitResult);
    co_await tls.async_shutdown(awaitResult);
}

} // namespace

asio::awaitable<std::variant<WebSocketUpgrade, std::string>> acceptWebSocket(TlsStream &tls, RelayMetrics &metrics)
{
    auto [tlsError, handshakeBytes] = co_await tls.async_handshake(awaitResult);
    if (tlsError) {
        co_return "TLS handshake failed: " + tlsError.message();
    }
    beast::flat_buffer requestBuffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(maxRequestHeaderBytes);
    // The read may pull in more than the request; the surplus stays in requestBuffer. With
    // empty_body, a request that carries a body ends in an error.
    auto [httpError, requestBytes] = co_await http::async_read(tls, requestBuffer, parser, awaitResult);
    if (httpError) {
        co_return "no usable HTTP request: " + httpError.message();
    }
    const auto &request = parser.get();
    if (isHealthCheck(request)) {
        co_await answer(tls, request, http::status::ok);
        co_return "health check answered";
    }
    if (pathOf(request.target()) != wire::protocol::webSocketPath) {
        ++metrics.refusedConnections;
        co_await answer(tls, request, http::status::not_found);
        co_return "refused: path not found";
    }
    if (!beast::websocket::is_upgrade(request)) {
        ++metrics.refusedConnections;
        co_await answer(tls, request, http::status::upgrade_required);
        co_return "refused: not a WebSocket upgrade";
    }
    const auto key = request[http::field::sec_websocket_key];
    // An absent header reads as empty, so a missing key or version is refused too. A 16-byte nonce
    // is 24 characters in Base64, the longest key accepted.
    if (request[http::field::sec_websocket_version] != "13" || key.empty() || key.size() > maxKeyLength) {
        ++metrics.refusedConnections;
        co_await answer(tls, request, http::status::upgrade_required);
        co_return "refused: not a WebSocket 13 upgrade";
    }
    WebSocketUpgrade upgrade;
    upgrade.answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: ";
    upgrade.answer += acceptKey(key);
    upgrade.answer += "\r\nServer: zantrel-relay\r\n\r\n";
    const auto early = requestBuffer.cdata();
    // Copied because requestBuffer ends with this coroutine; dropping these bytes would lose
    // frames the device sent without waiting for the answer.
    upgrade.early.assign(static_cast<const char *>(early.data()), early.size());
    co_return upgrade;
}

} // namespace zantrel::relayserver
