#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace zantrel::relayserver {

// The server side of TLS with OpenSSL reading and writing the non-blocking socket itself.
// Asio's TLS stream copies every byte through a buffer pair and keeps about 68 KiB of
// buffers per connection; here an idle connection keeps only OpenSSL's session state, since
// OpenSSL releases its record buffers between records. Operations must run on the socket's
// strand, as the WebSocket stream above runs them.
class TlsStream
{
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;
    using next_layer_type = boost::asio::ip::tcp::socket;

    TlsStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context &context);
    ~TlsStream();
    TlsStream(const TlsStream &) = delete;
    TlsStream &operator=(const TlsStream &) = delete;

    [[nodiscard]] executor_type get_executor() noexcept { return m_socket.get_executor(); }
    [[nodiscard]] next_layer_type &next_layer() noexcept { return m_socket; }
    [[nodiscard]] const next_layer_type &next_layer() const noexcept { return m_socket; }

    template <typename Token>
    auto async_handshake(Token &&token)
    {
        return run([this] { return handshakeOnce(); }, std::forward<Token>(token));
    }

    template <typename MutableBuffers, typename Token>
    auto async_read_some(const MutableBuffers &buffers, Token &&token)
    {
        boost::asio::mutable_buffer target;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
            if (boost::asio::mutable_buffer(*it).size() != 0) {
                target = *it;
                break;
            }
        }
        return run([this, target] { return readOnce(target.data(), target.size()); }, std::forward<Token>(token));
    }

    // Takes up to one TLS record's worth from the whole sequence, so a frame header and its
    // payload go out as one record. The copy stays at one address while the operation moves.
    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers &buffers, Token &&token)
    {
        std::vector<char> record(std::min(boost::asio::buffer_size(buffers), maxRecordBytes));
        boost::asio::buffer_copy(boost::asio::buffer(record), buffers);
        return run([this, record = std::move(record)] { return writeOnce(record.data(), record.size()); },
                   std::forward<Token>(token));
    }

    // Sends close_notify without waiting for the peer's.
    template <typename Token>
    auto async_shutdown(Token &&token)
    {
        return run([this] { return shutdownOnce(); }, std::forward<Token>(token));
    }

private:
    static constexpr std::size_t maxRecordBytes = 16 * 1024;

    enum class Step { done, wantRead, wantWrite };
    struct Attempt
    {
        Step step = Step::done;
        boost::system::error_code error;
        std::size_t bytes = 0;
    };
    Attempt handshakeOnce();
    Attempt readOnce(void *data, std::size_t size);
    Attempt writeOnce(const void *data, std::size_t size);
    Attempt shutdownOnce();
    Attempt outcome(int result, std::size_t bytes);

    // Retries the OpenSSL call each time the socket is ready as it asked; a call that
    // finishes at once completes through the executor, never inside the initiating call.
    template <typename Call, typename Token>
    auto run(Call call, Token &&token)
    {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            [this, call = std::move(call), first = true, finished = false,
             result = Attempt{}](auto &self, boost::system::error_code waitError = {}) mutable {
                const bool initiating = std::exchange(first, false);
                if (finished || waitError) {
                    self.complete(finished ? result.error : waitError, finished ? result.bytes : 0);
                    return;
                }
                result = call();
                switch (result.step) {
                case Step::wantRead:
                    m_socket.async_wait(next_layer_type::wait_read, std::move(self));
                    return;
                case Step::wantWrite:
                    m_socket.async_wait(next_layer_type::wait_write, std::move(self));
                    return;
                case Step::done:
                    if (initiating) {
                        finished = true;
                        boost::asio::post(std::move(self));
                    } else {
                        self.complete(result.error, result.bytes);
                    }
                    return;
                }
            },
            token, m_socket);
    }

    next_layer_type m_socket;
    SSL *m_ssl = nullptr;
};

// The WebSocket close handshake ends with this: close_notify, then the TCP teardown.
template <typename TeardownHandler>
void async_teardown(boost::beast::role_type role, TlsStream &stream, TeardownHandler &&handler)
{
    stream.async_shutdown([role, &stream, handler = std::forward<TeardownHandler>(handler)](boost::system::error_code,
                                                                                             std::size_t) mutable {
        boost::beast::websocket::async_teardown(role, stream.next_layer(), std::move(handler));
    });
}

} // namespace zantrel::relayserver
