/*
 * Runs the relay's TlsStream against an Asio OpenSSL client over loopback, covering two hard
 * moments: a stream that fails while a read is still waiting, and TLS 1.3 key updates that arrive
 * while its writes are blocked. One fixture owns both ends and a single io_context. The server's
 * read and write chains start themselves again from their own handlers and leave their counts,
 * bytes and first errors in the fixture, where the tests look at them. A test has to complete the
 * handshake first, then start the chains, then settle the context so that both operations are
 * parked before the client does anything.
 */
#include "support/test_certificate.h"
#include "transport/tls_context.h"
#include "transport/tls_stream.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace asio = boost::asio;
using boost::system::error_code;
using zantrel::relayserver::TlsStream;

namespace {

// Offered to the stream per write; a write may take less, and the chain goes on from the count it
// reports.
constexpr std::size_t blockBytes = 16 * 1024;
// Generous: the io_context normally runs out of work long before this.
constexpr auto runLimit = std::chrono::seconds(60);

// The relay's TLS layer and an OpenSSL client on two ends of a loopback connection, run on
// one thread so the order in which wake-ups are handled is the reactor's own.
class LoopbackTls
{
public:
    // Members are initialised in declaration order, so makeTestCertificate has already run on
    // m_dir when makeTlsContext is given the two paths inside it. Moving m_serverTls above
    // m_certificate would break that.
    LoopbackTls()
        : m_serverTls(zantrel::relayserver::makeTlsContext(m_dir.filePath(QStringLiteral("cert.pem")).toStdString(),
                                                          m_dir.filePath(QStringLiteral("key.pem")).toStdString()))
        , m_client(m_io, m_clientTls)
    {
        asio::ip::tcp::acceptor acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0});
        // The blocking connect comes before the accept on the same thread. It still returns,
        // because the kernel completes the connection in the listening socket's backlog. Port 0
        // lets the system choose a free port.
        m_client.next_layer().connect(acceptor.local_endpoint());
        asio::ip::tcp::socket accepted(m_io);
        acceptor.accept(accepted);
        // Small buffers, so a few records fill them and the server's writes block.
        accepted.set_option(asio::socket_base::send_buffer_size(4096));
        m_client.next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
        // Noted before the socket is moved into the stream, so a test can still ask about this
        // descriptor number once the stream has closed it.
        m_serverFd = accepted.native_handle();
        m_server.emplace(std::move(accepted), m_serverTls);
    }

    [[nodiscard]] bool handshake()
    {
        // would_block stands for "not finished": if a handler has not run by runLimit, its error
        // is still set and the handshake counts as failed.
        error_code serverError = asio::error::would_block;
        error_code clientError = asio::error::would_block;
        m_server->async_handshake([&](error_code error, std::size_t) { serverError = error; });
        m_client.async_handshake(asio::ssl::stream_base::client, [&](error_code error) { clientError = error; });
        // Both handshakes must be started before the context runs, since each side waits for the
        // other's messages.
        m_io.run_for(runLimit);
        m_io.restart();
        return !serverError && !clientError;
    }

    // Runs what is ready now, until nothing more is.
    void settle()
    {
        // poll never waits, and a handler it runs may make another ready, hence the loop. Running
        // out of work leaves the context stopped, and without the restart the next run would
        // return at once.
        while (m_io.poll() > 0) {
        }
        m_io.restart();
    }

    void runToEnd()
    {
        m_io.run_for(runLimit);
        m_io.restart();
    }

    // Keeps writing blocks of `pattern` until `total` bytes are out or a write fails.
    void writeFromServer(std::size_t total)
    {
        if (m_serverWritten >= total || m_serverWriteError) {
            return;
        }
        // The pattern follows the position in the whole stream, not in the block, so it carries on
        // correctly after a partial write: with 10 bytes out, the next block starts at 'k'.
        std::string block(std::min(blockBytes, total - m_serverWritten), '\0');
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>('a' + (m_serverWritten + i) % 26);
        }
        // The handler holds a share of the block, which keeps the bytes alive until the write
        // completes; a plain local would be gone when this function returns.
        auto shared = std::make_shared<std::string>(std::move(block));
        m_server->async_write_some(asio::buffer(*shared), [this, shared, total](error_code error, std::size_t written) {
            m_serverWritten += written;
            if (error) {
                m_serverWriteError = error;
                // Runs inside the failing write's handler, so what the hook does to the socket
                // happens before handlers that are still queued, such as the read's.
                if (onServerWriteError) {
                    onServerWriteError();
                }
                return;
            }
            writeFromServer(total);
        });
    }

    void readOnServer()
    {
        // One buffer serves the whole chain, because the next read starts only after this one's
        // bytes have been appended. An error ends the chain.
        m_server->async_read_some(asio::buffer(m_serverReadBuffer), [this](error_code error, std::size_t read) {
            m_serverReceived.append(m_serverReadBuffer.data(), read);
            if (error) {
                m_serverReadError = error;
                return;
            }
            readOnServer();
        });
    }

    std::function<void()> onServerWriteError;

    QTemporaryDir m_dir;
    QSslCertificate m_certificate = zantrel::test::makeTestCertificate(m_dir);
    // Declared ahead of the streams, as are both TLS contexts, so that they are destroyed after
    // the streams that use them.
    asio::io_context m_io;
    asio::ssl::context m_serverTls;
    asio::ssl::context m_clientTls{asio::ssl::context::tls_client};
    asio::ssl::stream<asio::ip::tcp::socket> m_client;
    std::optional<TlsStream> m_server;
    int m_serverFd = -1;
    std::size_t m_serverWritten = 0;
    // Empty means no failure so far. The handlers store a value only on an error, so a waiting
    // operation and a successful one both leave it empty.
    std::optional<error_code> m_serverWriteError;
    std::optional<error_code> m_serverReadError;
    std::vector<char> m_serverReadBuffer = std::vector<char>(4096);
    std::string m_serverReceived;
};

// Byte i must match the letter writeFromServer gave position i. A lost block shows up: 16384
// leaves 4 when divided by 26, so what follows would be four letters off. An empty string passes,
// so the length needs its own check.
bool expectedPattern(const std::string &bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != static_cast<char>('a' + i % 26)) {
            return false;
        }
    }
    return true;
}

std::size_t unreadBytes(int fd)
{
    // If the ioctl fails the answer is 0, which makes the caller's comparison with a non-empty
    // text fail instead of pass.
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? static_cast<std::size_t>(count) : 0;
}

} // namespace

class TlsStreamTest : public QObject
{
    Q_OBJECT

private slots:
    // A peer's reset wakes the blocked write and the waiting read at once; the write's
    // failure ends the stream first. The read must not then reach the descriptor number,
    // which by then may belong to a newly accepted connection (a pipe stands in for it).
    void endedStreamNeverTouchesAReusedDescriptor()
    {
        LoopbackTls tls;
        QVERIFY(!tls.m_certificate.isNull());
        QVERIFY(tls.handshake());

        // A stray read on the old descriptor number would take some of these bytes, so their count
        // at the end tells whether one happened.
        const std::string standInBytes = "another connection's first bytes";
        int standIn = -1;
        int standInWriter = -1;
        tls.onServerWriteError = [&] {
            boost::beast::close_socket(boost::beast::get_lowest_layer(*tls.m_server));
            // F_GETFD succeeds while the number is open. In that case nothing is put in its place,
            // standIn stays -1 and the final byte count is skipped.
            if (::fcntl(tls.m_serverFd, F_GETFD) != -1) {
                return;
            }
            int pipeEnds[2];
            QVERIFY(::pipe(pipeEnds) == 0);
            QVERIFY(::write(pipeEnds[1], standInBytes.data(), standInBytes.size())
                    == static_cast<ssize_t>(standInBytes.size()));
            QVERIFY(::dup2(pipeEnds[0], tls.m_serverFd) == tls.m_serverFd);
            ::close(pipeEnds[0]);
            standIn = tls.m_serverFd;
            standInWriter = pipeEnds[1];
        };
        tls.readOnServer();
        // Far more than the sockets can hold while the client reads nothing, so the chain is sure
        // to end up in a blocked write.
        tls.writeFromServer(64 * 1024 * 1024);
        tls.settle();
        QVERIFY2(!tls.m_serverWriteError && !tls.m_serverReadError, "both operations should be waiting");

        ::linger reset{1, 0};
        // Lingering for zero seconds makes close send a reset instead of an orderly end, which is
        // what wakes the read and the write together.
        QVERIFY(::setsockopt(tls.m_client.next_layer().native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0);
        tls.m_client.next_layer().close();
        tls.runToEnd();

        QVERIFY(tls.m_serverWriteError.has_value());
        QVERIFY(tls.m_serverReadError.has_value());
        QVERIFY(*tls.m_serverReadError);
        if (standIn != -1) {
            const std::size_t left = unreadBytes(standIn);
            ::close(standIn);
            ::close(standInWriter);
            QCOMPARE(left, standInBytes.size());
        }
    }

    // TLS 1.3 key updates from the peer while the server's writes are backed up: the server
    // answers the update without breaking its blocked write, and every byte arrives.
    void keyUpdateDuringBlockedWrite_data()
    {
        QTest::addColumn<int>("kind");
        // With a request, the server owes a key update of its own, in the very direction that is
        // blocked. Without one, it only has to change the keys it reads with.
        QTest::newRow("peer asks for an update back") << SSL_KEY_UPDATE_REQUESTED;
        QTest::newRow("peer updates only its own keys") << SSL_KEY_UPDATE_NOT_REQUESTED;
    }

    void keyUpdateDuringBlockedWrite()
    {
        QFETCH(int, kind);
        LoopbackTls tls;
        QVERIFY(!tls.m_certificate.isNull());
        QVERIFY(tls.handshake());
        // Key updates exist only in TLS 1.3; with an older version the test would prove nothing.
        QCOMPARE(std::string(SSL_get_version(tls.m_client.native_handle())), std::string("TLSv1.3"));

        constexpr std::size_t total = 2 * 1024 * 1024;
        tls.readOnServer();
        tls.writeFromServer(total);
        tls.settle();
        QVERIFY2(tls.m_serverWritten < total, "the server's writes should be backed up");

        const std::string hello = "still there?";
        std::string clientSent;
        for (int round = 0; round < 3; ++round) {
            // This only schedules the update; it leaves with the next write, which is why each
            // round sends a short text after it. The client still reads nothing, so the server's
            // write stays blocked through all three rounds.
            QVERIFY(SSL_key_update(tls.m_client.native_handle(), kind) == 1);
            error_code error;
            asio::write(tls.m_client, asio::buffer(hello), error);
            QVERIFY2(!error, error.message().c_str());
            clientSent += hello;
            tls.settle();
        }

        std::string clientReceived;
        std::vector<char> buffer(64 * 1024);
        std::function<void()> readOnClient = [&] {
            tls.m_client.async_read_some(asio::buffer(buffer), [&](error_code error, std::size_t read) {
                clientReceived.append(buffer.data(), read);
                if (!error && clientReceived.size() < total) {
                    readOnClient();
                }
            });
        };
        // The client's first reads make room in the sockets, which lets the blocked write and
        // those after it go on.
        readOnClient();
        // run_one_for returns 0 when no handler ran within the limit, so a stalled transfer ends
        // the loop and fails the size check below.
        while (clientReceived.size() < total && !tls.m_serverWriteError && tls.m_io.run_one_for(runLimit) > 0) {
        }
        tls.settle();

        QVERIFY2(!tls.m_serverWriteError, tls.m_serverWriteError ? tls.m_serverWriteError->message().c_str() : "");
        QVERIFY2(!tls.m_serverReadError, tls.m_serverReadError ? tls.m_serverReadError->message().c_str() : "");
        QCOMPARE(clientReceived.size(), total);
        QVERIFY(expectedPattern(clientReceived));
        // Three rounds of 12 bytes: all 36 must have been read while the server's own writes were
        // stuck.
        QCOMPARE(tls.m_serverReceived, clientSent);
    }
};

QTEST_GUILESS_MAIN(TlsStreamTest)
#include "tls_stream_test.moc"
