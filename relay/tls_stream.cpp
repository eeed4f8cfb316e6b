/*
 * Makes single, non-waiting OpenSSL calls on the socket and turns each result into a step: done,
 * or wait until the socket can be read or written. The asynchronous operations repeat these
 * attempts as the socket becomes ready, while writeNow and readBuffered try once and return. They
 * share m_blockedWriter, which names the call that must go on first after a full socket, and
 * m_aborted, which stops further attempts.
 */
#include "tls_stream.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <openssl/err.h>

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
    // OpenSSL uses the descriptor directly, so on a blocking socket a call would hold up the
    // thread instead of reporting that it must wait.
    m_socket.non_blocking(true);
    SSL_set_fd(m_ssl, static_cast<int>(m_socket.native_handle()));
    SSL_set_accept_state(m_ssl);
    // Partial writes give write_some its meaning; idle connections give their buffers back.
    SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_RELEASE_BUFFERS);
    // One read takes whatever the socket holds instead of a record header and then its body.
    SSL_set_read_ahead(m_ssl, 1);
}

TlsStream::~TlsStream()
{
    // Frees the session only: SSL_set_fd does not give OpenSSL ownership of the descriptor, which
    // m_socket closes afterwards.
    SSL_free(m_ssl);
}

void TlsStream::abort() noexcept
{
    // Cancelling does not reach a wait that has already completed with its handler still queued;
    // that handler finds this flag and ends with operation_aborted.
    m_aborted = true;
    boost::system::error_code ignored;
    m_socket.shutdown(asio::socket_base::shutdown_both, ignored);
    m_socket.cancel(ignored);
}

TlsStream::Attempt TlsStream::handshakeOnce()
{
    // SSL_get_error also looks at the thread's error queue, so an entry left by another connection
    // on this thread could be taken for this call's failure.
    ERR_clear_error();
    return outcome(SSL_do_handshake(m_ssl), 0);
}

TlsStream::Attempt TlsStream::readOnce(void *data, std::size_t size)
{
    if (size == 0) {
        return {};
    }
    ERR_clear_error();
    std::size_t read = 0;
    const int result = SSL_read_ex(m_ssl, data, size, &read);
    return outcome(result, read);
}

TlsStream::Written TlsStream::writeNow(const char *data, std::size_t size)
{
    if (m_aborted || !m_socket.is_open()) {
        return {0, asio::error::operation_aborted};
    }
    // Another call's record is half sent. The empty result tells the caller to wait, just as a
    // full socket does.
    if (m_blockedWriter != Caller::nobody && m_blockedWriter != Caller::write) {
        return {};
    }
    const Attempt attempt = writeOnce(data, size);
    // On a full socket the record stays with Caller::write, which async_write_in_place also uses,
    // so that call is let through to finish it.
    m_blockedWriter = attempt.step == Step::wantWrite ? Caller::write : Caller::nobody;
    if (attempt.step != Step::done) {
        return {};
    }
    return {attempt.bytes, attempt.error};
}

std::size_t TlsStream::readBuffered(char *data, std::size_t size)
{
    // A half-sent record must go on first (see run), and a partial record needs the socket.
    if (m_aborted || size == 0 || m_blockedWriter != Caller::nobody || SSL_has_pending(m_ssl) == 0) {
        return 0;
    }
    ERR_clear_error();
    std::size_t read = 0;
    if (SSL_read_ex(m_ssl, data, size, &read) <= 0) {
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
    ERR_clear_error();
    std::size_t written = 0;
    const int result = SSL_write_ex(m_ssl, data, size, &written);
    return outcome(result, written);
}

TlsStream::Attempt TlsStream::shutdownOnce()
{
    ERR_clear_error();
    const int result = SSL_shutdown(m_ssl);
    // 0: our close_notify is out; the peer's is not awaited.
    return outcome(result < 0 ? result : 1, 0);
}

TlsStream::Attempt TlsStream::outcome(int result, std::size_t bytes)
{
    if (result > 0) {
        return {Step::done, {}, bytes};
    }
    // Saved first, because the calls below may overwrite errno.
    const int savedErrno = errno;
    switch (SSL_get_error(m_ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return {Step::wantRead, {}, 0};
    case SSL_ERROR_WANT_WRITE:
        return {Step::wantWrite, {}, 0};
    case SSL_ERROR_ZERO_RETURN:
        // The peer ended the session properly with close_notify. A connection that ends without
        // one is reported as stream_truncated below.
        return {Step::done, asio::error::eof, 0};
    case SSL_ERROR_SYSCALL:
        // An empty error queue with errno set means the socket itself failed, as with ECONNRESET,
        // so the system's code is passed on.
        if (ERR_peek_error() == 0 && savedErrno != 0) {
            return {Step::done, boost::system::error_code(savedErrno, boost::system::system_category()), 0};
        }
        return {Step::done, asio::ssl::error::stream_truncated, 0};
    default:
        break;
    }
    const unsigned long error = ERR_get_error();
    // Depending on its version, OpenSSL reports a missing close_notify here or as
    // SSL_ERROR_SYSCALL; both give callers the same error.
    if (ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        return {Step::done, asio::ssl::error::stream_truncated, 0};
    }
    return {Step::done, boost::system::error_code(static_cast<int>(error), asio::error::get_ssl_category()), 0};
}

} // namespace zantrel::relayserver
