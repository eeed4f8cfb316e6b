#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/role.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zantrel::relayserver {

// The server side of TLS with OpenSSL reading and writing the non-blocking socket through
// the stream, which sends each sealed record at once. Asio's TLS stream copies every
// byte through a buffer pair and keeps about 68 KiB of buffers per connection; here an idle
// connection keeps only OpenSSL's session state, since OpenSSL releases its record buffers
// between records, and only the part of a record the socket did not take is copied. A record
// never waits inside OpenSSL, so reading goes on while a write waits for the socket (OpenSSL
// lets nothing but the same write go on with a record it holds half sent, and a read may have
// to write: the answer to a TLS 1.3 key update). Operations run on the socket's one thread;
// at most one of each kind waits at a time.
//
// The stream is its own lowest layer (it has no next_layer()), so Beast's close_socket on a
// time-out lands in abort() and the descriptor is closed only by the destructor: a wake-up
// still queued for an ended connection can never reach a descriptor number that the
// process has since given to a new connection.
class TlsStream
{
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;

    TlsStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context &context);
    ~TlsStream();
    TlsStream(const TlsStream &) = delete;
    TlsStream &operator=(const TlsStream &) = delete;

    [[nodiscard]] executor_type get_executor() noexcept { return m_socket.get_executor(); }

    // Ends the connection both ways and cancels what waits on it; later operations fail.
    void abort() noexcept;
    friend void beast_close_socket(TlsStream &stream) { stream.abort(); }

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

    // The most one TLS record carries.
    static constexpr std::size_t maxRecordBytes = 16 * 1024;

    // Writes from bytes that stay where they are until it completes, so nothing is copied.
    template <typename Token>
    auto async_write_in_place(const char *data, std::size_t size, Token &&token)
    {
        return run([this, data, size] { return writeOnce(data, size); }, std::forward<Token>(token));
    }

    // One write that does not wait: the bytes the socket took; none and no error when the
    // socket has not taken all of their record yet, and then async_write_in_place with the
    // same bytes goes on with it.
    struct Written
    {
        std::size_t bytes = 0;
        boost::system::error_code error;
    };
    Written writeNow(const char *data, std::size_t size);

    // What OpenSSL holds already read and decrypted, or can decrypt from what it has read,
    // taken without asking the socket (though it may read the rest of a record it has begun);
    // 0 when there is none.
    std::size_t readBuffered(char *data, std::size_t size);

    // Sends close_notify without waiting for the peer's.
    template <typename Token>
    auto async_shutdown(Token &&token)
    {
        return run([this] { return shutdownOnce(); }, std::forward<Token>(token));
    }

private:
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
    // What the socket has not taken yet goes on first; done when it has all, or on a failure.
    Attempt sendUnsent();
    // Handshake and shutdown records go out before the call counts as done.
    Attempt thenSend(Attempt attempt);
    static int receiveRecords(BIO *bio, char *data, std::size_t size, std::size_t *received);
    static int sendRecords(BIO *bio, const char *data, std::size_t size, std::size_t *taken);
    static BIO_METHOD *socketMethod();

    // Retries the OpenSSL call each time the socket is ready as it asked, unless the stream
    // was aborted meanwhile; a call that finishes at once completes through the executor,
    // never inside the initiating call.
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
                if (m_aborted || !m_socket.is_open()) {
                    result = {Step::done, boost::asio::error::operation_aborted, 0};
                } else {
                    result = call();
                }
                switch (result.step) {
                case Step::wantRead:
                    m_socket.async_wait(boost::asio::socket_base::wait_read, std::move(self));
                    return;
                case Step::wantWrite:
                    m_socket.async_wait(boost::asio::socket_base::wait_write, std::move(self));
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

    boost::asio::ip::tcp::socket m_socket;
    SSL *m_ssl = nullptr;
    // Sealed records the socket has not taken yet, from m_unsentAt on.
    std::string m_unsent;
    std::size_t m_unsentAt = 0;
    // The bytes of the write under way that are sealed already: they count as written once
    // the socket has taken all of their records.
    std::size_t m_sealed = 0;
    // Why the socket took no more, when it failed.
    boost::system::error_code m_sendError;
    bool m_aborted = false;
};

// The WebSocket close handshake ends with this: close_notify, then both directions shut.
template <typename TeardownHandler>
void async_teardown(boost::beast::role_type, TlsStream &stream, TeardownHandler &&handler)
{
    stream.async_shutdown(
        [&stream, handler = std::forward<TeardownHandler>(handler)](boost::system::error_code, std::size_t) mutable {
            stream.abort();
            std::move(handler)(boost::system::error_code{});
        });
}

} // namespace zantrel::relayserver
