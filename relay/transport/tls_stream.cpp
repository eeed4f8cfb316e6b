#include "transport/tls_stream.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <openssl/err.h>

#include <unistd.h>

#include <cerrno>
#include <new>

namespace zantrel::relayserver {

namespace asio = boost::asio;

TlsStream::TlsStream(asio::ip::tcp::socket socket, asio::ssl::context &context)
    : m_socket(std::move(socket))
    , m_ssl(SSL_new(context.native_handle()))
{
    if (!m_ssl) {
        throw std::bad_alloc();
    }
    m_socket.non_blocking(true);
    BIO *bio = BIO_new(socketMethod());
    if (!bio) {
        SSL_free(m_ssl);
        throw std::bad_alloc();
    }
    BIO_set_data(bio, this);
    SSL_set_bio(m_ssl, bio, bio);
    SSL_set_accept_state(m_ssl);
    // Partial writes give write_some its meaning; idle connections give their buffers back.
    SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_RELEASE_BUFFERS);
    // One read takes whatever the socket holds instead of a record header and then its body.
    SSL_set_read_ahead(m_ssl, 1);
}

TlsStream::~TlsStream()
{
    SSL_free(m_ssl);
}

// One BIO both ways, as OpenSSL's own socket BIO would be: an idle connection keeps no more.
BIO_METHOD *TlsStream::socketMethod()
{
    static BIO_METHOD *const method = [] {
        BIO_METHOD *created = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zantrel relay socket");
        if (created) {
            BIO_meth_set_read_ex(created, &TlsStream::receiveRecords);
            BIO_meth_set_write_ex(created, &TlsStream::sendRecords);
            BIO_meth_set_ctrl(created, [](BIO *bio, int command, long, void *) -> long {
                switch (command) {
                case BIO_CTRL_FLUSH:
                    return 1;
                case BIO_CTRL_EOF:
                    return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
                default:
                    return 0;
                }
            });
            BIO_meth_set_create(created, [](BIO *bio) {
                BIO_set_init(bio, 1);
                return 1;
            });
        }
        return created;
    }();
    return method;
}

int TlsStream::receiveRecords(BIO *bio, char *data, std::size_t size, std::size_t *received)
{
    auto &stream = *static_cast<TlsStream *>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t got = ::read(stream.m_socket.native_handle(), data, size);
    if (got > 0) {
        *received = static_cast<std::size_t>(got);
        return 1;
    }
    if (got == 0) {
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF); // OpenSSL tells a cut-off session from a closed one
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        BIO_set_retry_read(bio);
    }
    return 0;
}

// Where OpenSSL's sealed records go: straight to the socket, as OpenSSL's own socket writer
// does (a peer gone mid-write is an error: the relay ignores SIGPIPE), and whatever it does
// not take behind what it has not taken before. Always takes all, so no record waits inside
// OpenSSL.
int TlsStream::sendRecords(BIO *bio, const char *data, std::size_t size, std::size_t *taken)
{
    auto &stream = *static_cast<TlsStream *>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (stream.m_aborted) {
        stream.m_sendError = asio::error::operation_aborted;
    }
    if (stream.m_sendError) {
        return 0;
    }
    *taken = size;
    if (stream.m_unsentAt == stream.m_unsent.size()) {
        const ssize_t sent = ::write(stream.m_socket.native_handle(), data, size);
        if (sent >= 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            stream.m_sendError = boost::system::error_code(errno, boost::system::system_category());
            return 0;
        }
    }
    stream.m_unsent.append(data, size);
    return 1;
}

TlsStream::Attempt TlsStream::sendUnsent()
{
    if (m_sendError) {
        return {Step::done, m_sendError, 0};
    }
    if (m_unsent.empty()) {
        return {};
    }
    while (m_unsentAt < m_unsent.size()) {
        const ssize_t sent = ::write(m_socket.native_handle(), m_unsent.data() + m_unsentAt, m_unsent.size() - m_unsentAt);
        if (sent >= 0) {
            m_unsentAt += static_cast<std::size_t>(sent);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return {Step::wantWrite, {}, 0};
        } else if (errno != EINTR) {
            m_sendError = boost::system::error_code(errno, boost::system::system_category());
            return {Step::done, m_sendError, 0};
        }
    }
    std::string().swap(m_unsent);
    m_unsentAt = 0;
    return {};
}

TlsStream::Attempt TlsStream::thenSend(Attempt attempt)
{
    const Attempt sent = sendUnsent();
    if (attempt.error || (sent.step == Step::done && !sent.error)) {
        return attempt; // a failure's alert went as far as the socket took it
    }
    return sent;
}

void TlsStream::abort() noexcept
{
    m_aborted = true;
    boost::system::error_code ignored;
    m_socket.shutdown(asio::socket_base::shutdown_both, ignored);
    m_socket.cancel(ignored);
}

TlsStream::Attempt TlsStream::handshakeOnce()
{
    ERR_clear_error();
    return thenSend(outcome(SSL_do_handshake(m_ssl), 0));
}

TlsStream::Attempt TlsStream::readOnce(void *data, std::size_t size)
{
    if (size == 0) {
        return {};
    }
    ERR_clear_error();
    std::size_t read = 0;
    const int result = SSL_read_ex(m_ssl, data, size, &read);
    const Attempt attempt = outcome(result, read);
    // What reading made OpenSSL write (the answer to a key update) goes as far as the socket
    // takes it now; the rest goes ahead of the next write.
    (void)sendUnsent();
    return attempt;
}

TlsStream::Written TlsStream::writeNow(const char *data, std::size_t size)
{
    if (m_aborted || !m_socket.is_open()) {
        return {0, asio::error::operation_aborted};
    }
    const Attempt attempt = writeOnce(data, size);
    if (attempt.step != Step::done) {
        return {};
    }
    return {attempt.bytes, attempt.error};
}

std::size_t TlsStream::readBuffered(char *data, std::size_t size)
{
    if (m_aborted || size == 0 || SSL_has_pending(m_ssl) == 0) {
        return 0;
    }
    ERR_clear_error();
    std::size_t read = 0;
    const int result = SSL_read_ex(m_ssl, data, size, &read);
    (void)sendUnsent();
    if (result <= 0) {
        // Whatever stopped it, the next read meets it again and reports it.
        ERR_clear_error();
        return 0;
    }
    return read;
}

TlsStream::Attempt TlsStream::writeOnce(const void *data, std::size_t size)
{
    if (size == 0) {
        return {};
    }
    if (m_sealed == 0) {
        ERR_clear_error();
        std::size_t written = 0;
        const int result = SSL_write_ex(m_ssl, data, size, &written);
        if (result <= 0) {
            return outcome(result, 0);
        }
        m_sealed = written;
    }
    const Attempt sent = sendUnsent();
    if (sent.step != Step::done) {
        return sent;
    }
    const std::size_t sealed = std::exchange(m_sealed, 0);
    return sent.error ? sent : Attempt{Step::done, {}, sealed};
}

TlsStream::Attempt TlsStream::shutdownOnce()
{
    ERR_clear_error();
    const int result = SSL_shutdown(m_ssl);
    // 0: our close_notify is sealed; the peer's is not awaited.
    return thenSend(outcome(result < 0 ? result : 1, 0));
}

TlsStream::Attempt TlsStream::outcome(int result, std::size_t bytes)
{
    if (result > 0) {
        return {Step::done, {}, bytes};
    }
    const int savedErrno = errno;
    switch (SSL_get_error(m_ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return {Step::wantRead, {}, 0};
    case SSL_ERROR_WANT_WRITE:
        return {Step::wantWrite, {}, 0};
    case SSL_ERROR_ZERO_RETURN:
        return {Step::done, asio::error::eof, 0};
    case SSL_ERROR_SYSCALL:
        if (m_sendError) {
            return {Step::done, m_sendError, 0};
        }
        if (ERR_peek_error() == 0 && savedErrno != 0) {
            return {Step::done, boost::system::error_code(savedErrno, boost::system::system_category()), 0};
        }
        return {Step::done, asio::ssl::error::stream_truncated, 0};
    default:
        break;
    }
    const unsigned long error = ERR_get_error();
    if (ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        return {Step::done, asio::ssl::error::stream_truncated, 0};
    }
    return {Step::done, boost::system::error_code(static_cast<int>(error), asio::error::get_ssl_category()), 0};
}

} // namespace zantrel::relayserver
