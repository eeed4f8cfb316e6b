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
#include <utility>
#include <vector>

namespace zantrel::relayserver {

// The server side of TLS with OpenSSL reading and writing the non-blocking socket itself.
// Asio's TLS stream copies every byte through a buffer pair and keeps about 68 KiB of
// buffers per connection; here an idle connection keeps only OpenSSL's session state, since
// OpenSSL releases its record buffers between records. Operations must run on the socket's
// strand, as the WebSocket stream above runs them.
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
        return run(Caller::handshake, [this] { return handshakeOnce(); }, std::forward<Token>(token));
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
        return run(Caller::read, [this, target] { return readOnce(target.data(), target.size()); }, std::forward<Token>(token));
    }

    // Takes up to one TLS record's worth from the whole sequence, so a frame header and its
    // payload go out as one record. The copy stays at one address while the operation moves.
    template <typename ConstBuffers, typename Token>
    auto async_write_some(const ConstBuffers &buffers, Token &&token)
    {
        std::vector<char> record(std::min(boost::asio::buffer_size(buffers), maxRecordBytes));
        boost::asio::buffer_copy(boost::asio::buffer(record), buffers);
        return run(Caller::write, [this, record = std::move(record)] { return writeOnce(record.data(), record.size()); },
                   std::forward<Token>(token));
    }

    // The most one TLS record carries.
    static constexpr std::size_t maxRecordBytes = 16 * 1024;

    // Writes from bytes that stay where they are until it completes, so nothing is copied.
    template <typename Token>
    auto async_write_in_place(const char *data, std::size_t size, Token &&token)
    {
        return run(Caller::write, [this, data, size] { return writeOnce(data, size); }, std::forward<Token>(token));
    }

    // One write that does not wait: the bytes the socket took; none taken and no error when
    // it must wait, and then async_write_in_place with the same bytes goes on with it.
    struct Written
    {
        std::size_t bytes = 0;
        boost::system::error_code error;
    };
    Written writeNow(const char *data, std::size_t size);

    // What OpenSSL holds already read and decrypted, or can decrypt from what it has read,
    // taken without asking the socket; 0 when there is none or an operation must go on first.
    std::size_t readBuffered(char *data, std::size_t size);

    // Sends close_notify without waiting for the peer's.
    template <typename Token>
    auto async_shutdown(Token &&token)
    {
        return run(Caller::shutdown, [this] { return shutdownOnce(); }, std::forward<Token>(token));
    }

private:
    enum class Step { done, wantRead, wantWrite };
    enum class Caller { nobody, handshake, read, write, shutdown };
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

    // Retries the OpenSSL call each time the socket is ready as it asked, unless the stream
    // was aborted meanwhile; a call that finishes at once completes through the executor,
    // never inside the initiating call.
    //
    // A call that stopped on a full socket leaves a record half sent in OpenSSL's buffer,
    // and OpenSSL allows only that same call, with the same arguments, to go on with it: a
    // read that meanwhile has to answer a TLS 1.3 key update would fail with "bad length".
    // So the other calls wait for the socket to take data until that call has gone on.
    template <typename Call, typename Token>
    auto run(Caller caller, Call call, Token &&token)
    {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            [this, caller, call = std::move(call), first = true, finished = false,
             result = Attempt{}](auto &self, boost::system::error_code waitError = {}) mutable {
                const bool initiating = std::exchange(first, false);
                if (finished || waitError) {
                    self.complete(finished ? result.error : waitError, finished ? result.bytes : 0);
                    return;
                }
                if (m_aborted || !m_socket.is_open()) {
                    result = {Step::done, boost::asio::error::operation_aborted, 0};
                } else if (m_blockedWriter != Caller::nobody && m_blockedWriter != caller) {
                    result = {Step::wantWrite, {}, 0};
                } else {
                    result = call();
                    m_blockedWriter = result.step == Step::wantWrite ? caller : Caller::nobody;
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
    // The call whose half-sent record holds OpenSSL's write buffer, if any.
    Caller m_blockedWriter = Caller::nobody;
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
