// A device's connection in process: the relay's transport on one shard (an io_context run by
// the test), and the device's end a non-blocking OpenSSL client driven by hand, so the test
// decides what lies in the sockets each time the shard runs.
#include "transport/device_transport.h"
#include "operator/metrics.h"
#include "operator/relay_config.h"
#include "support/test_certificate.h"
#include "transport/tls_context.h"
#include "transport/websocket_frames.h"

#include <boost/asio/io_context.hpp>

#include <QTest>

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace asio = boost::asio;
using namespace zantrel::relayserver;

namespace {

constexpr auto runLimit = std::chrono::seconds(30);
// What a client writes as one record to keep OpenSSL holding the start of another: records of
// this much text end each of OpenSSL 3.0's refills of its read buffer inside the next
// record's header, as a hostile peer would size them.
constexpr std::size_t recordBytes = 43;

// A client's frame: the relay's own header with the mask bit set and a zero mask, which
// leaves the payload as it is.
std::string clientFrame(websocket::Opcode opcode, std::string_view payload, bool fin = true)
{
    std::string frame;
    websocket::appendHeader(frame, opcode, payload.size());
    if (!fin) {
        frame[0] = static_cast<char>(frame[0] & 0x7F);
    }
    frame[1] = static_cast<char>(frame[1] | 0x80);
    frame.append(4, '\0');
    frame.append(payload);
    return frame;
}

// What the connection told its owner.
struct Owner final : DeviceTransport::Owner
{
    std::size_t frames = 0;
    std::size_t endings = 0;
    mutable std::vector<std::string> logs;
    std::function<void(std::string_view)> onFrame;
    std::function<void(std::uint64_t)> onWritten;

    void frame(std::string_view utf8) override
    {
        ++frames;
        if (onFrame) {
            onFrame(utf8);
        }
    }
    void written(std::uint64_t position) override
    {
        if (onWritten) {
            onWritten(position);
        }
    }
    void ending() override { ++endings; }
    void log(std::string_view line) const override { logs.emplace_back(line); }

    [[nodiscard]] bool logged(std::string_view text) const
    {
        return std::any_of(logs.begin(), logs.end(), [&](const std::string &line) { return line.find(text) != std::string::npos; });
    }
};

class Shard;

// One device: the relay's transport for it on the shard, and the device's end.
class Device
{
    // Kept here: the transport holds on to them, and a caller's may be a temporary.
    const RelayLimits m_limits;

public:
    Device(Shard &shard, const RelayLimits &limits);
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // TLS and the WebSocket upgrade.
    [[nodiscard]] bool connect();
    // Hands bytes to TLS as one record; false when the socket takes no more (then this device
    // writes nothing else).
    bool write(std::string_view bytes);
    // Whatever has arrived, decrypted.
    const std::string &read();

    Owner owner;
    std::unique_ptr<DeviceTransport> transport;

private:
    Shard &m_shard;
    asio::ip::tcp::socket m_socket;
    SSL *m_ssl = nullptr;
    std::shared_ptr<int> m_alive = std::make_shared<int>();
    std::string m_received;
};

class Shard
{
public:
    Shard()
        : m_serverTls(makeTlsContext(m_dir.filePath(QStringLiteral("cert.pem")).toStdString(),
                                     m_dir.filePath(QStringLiteral("key.pem")).toStdString()))
        , m_clientTls(SSL_CTX_new(TLS_client_method()))
    {
        SSL_CTX_load_verify_locations(m_clientTls, m_dir.filePath(QStringLiteral("cert.pem")).toLocal8Bit().constData(), nullptr);
        SSL_CTX_set_verify(m_clientTls, SSL_VERIFY_PEER, nullptr);
    }
    ~Shard() { SSL_CTX_free(m_clientTls); }
    Shard(const Shard &) = delete;
    Shard &operator=(const Shard &) = delete;

    // Runs the shard one handler at a time until `done`, at most runLimit.
    template <typename Done>
    bool runUntil(Done done)
    {
        const auto end = std::chrono::steady_clock::now() + runLimit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            m_io.restart();
            m_io.run_one_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // One handler, if one is ready or becomes ready soon.
    std::size_t runOne()
    {
        m_io.restart();
        return m_io.run_one_for(std::chrono::milliseconds(100));
    }

    // What is ready now, until nothing more is.
    void settle()
    {
        m_io.restart();
        while (m_io.poll() > 0) {
        }
    }

    QTemporaryDir m_dir;
    QSslCertificate m_certificate = zantrel::test::makeTestCertificate(m_dir);
    asio::io_context m_io{1};
    asio::ssl::context m_serverTls;
    SSL_CTX *m_clientTls;
    asio::ip::tcp::acceptor m_acceptor{m_io, {asio::ip::make_address("127.0.0.1"), 0}};
    RelayMetrics m_metrics;
};

Device::Device(Shard &shard, const RelayLimits &limits)
    : m_limits(limits)
    , m_shard(shard)
    , m_socket(shard.m_io)
{
    m_socket.connect(shard.m_acceptor.local_endpoint());
    asio::ip::tcp::socket accepted(shard.m_io);
    shard.m_acceptor.accept(accepted);
    // Room for a flood on the way in; little on the way out, so the relay's writes block
    // soon when the device does not read.
    accepted.set_option(asio::socket_base::receive_buffer_size(1 << 20));
    accepted.set_option(asio::socket_base::send_buffer_size(4096));
    m_socket.set_option(asio::socket_base::send_buffer_size(1 << 20));
    m_socket.set_option(asio::socket_base::receive_buffer_size(4096));
    m_socket.non_blocking(true);
    m_ssl = SSL_new(shard.m_clientTls);
    SSL_set_fd(m_ssl, static_cast<int>(m_socket.native_handle()));
    SSL_set_connect_state(m_ssl);
    transport = std::make_unique<DeviceTransport>(std::move(accepted), shard.m_serverTls, m_limits, shard.m_metrics, owner);
    transport->start(m_alive, std::chrono::steady_clock::now() + std::chrono::minutes(10));
}

Device::~Device()
{
    transport.reset();
    SSL_free(m_ssl);
}

bool Device::connect()
{
    if (!m_shard.runUntil([&] { return SSL_do_handshake(m_ssl) == 1; })) {
        return false;
    }
    const std::string request = "GET /api/v1/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!write(request) || !m_shard.runUntil([&] { return read().find("\r\n\r\n") != std::string::npos; })) {
        return false;
    }
    transport->handshakeDone();
    return read().find("101 Switching Protocols") != std::string::npos;
}

bool Device::write(std::string_view bytes)
{
    std::size_t written = 0;
    return SSL_write_ex(m_ssl, bytes.data(), bytes.size(), &written) == 1;
}

const std::string &Device::read()
{
    char buffer[16 * 1024];
    std::size_t size = 0;
    while (SSL_read_ex(m_ssl, buffer, sizeof buffer, &size) == 1) {
        m_received.append(buffer, size);
    }
    return m_received;
}

RelayLimits testLimits()
{
    RelayLimits limits;
    limits.pingInterval = std::chrono::minutes(10);
    return limits;
}

} // namespace

class DeviceTransportTest : public QObject
{
    Q_OBJECT

private slots:
    // A device floods its socket with tiny frames, one TLS record each, so OpenSSL always
    // holds the start of the next record. The shard still reads it a bounded batch at a time,
    // and another device on the same shard is served while the flood is not yet all read.
    void floodIsReadInBatchesWhileOthersAreServed()
    {
        Shard shard;
        QVERIFY(!shard.m_certificate.isNull());
        const RelayLimits limits = testLimits();
        Device flooder(shard, limits);
        Device other(shard, limits);
        QVERIFY(flooder.connect() && other.connect());
        shard.settle();

        const std::string tiny = clientFrame(websocket::Opcode::text, std::string(recordBytes - 6, 'x'));
        std::size_t sent = 0;
        while (flooder.write(tiny)) {
            ++sent;
        }
        QVERIFY2(sent > 10'000, qPrintable(QString::number(sent)));

        // The shard's first turn for the flooder, before the other device sends anything.
        QVERIFY(shard.runUntil([&] { return flooder.owner.frames > 0; }));
        const std::size_t firstBatch = flooder.owner.frames;
        std::size_t flooderFramesWhenOtherServed = 0;
        other.owner.onFrame = [&](std::string_view) { flooderFramesWhenOtherServed = flooder.owner.frames; };
        QVERIFY(other.write(clientFrame(websocket::Opcode::text, "hello")));
        QVERIFY(shard.runUntil([&] { return other.owner.frames == 1; }));
        QVERIFY(shard.runUntil([&] { return flooder.owner.frames == sent; }));

        QVERIFY2(firstBatch < sent / 4, qPrintable(QStringLiteral("%1 of %2 frames in one turn").arg(firstBatch).arg(sent)));
        QVERIFY2(flooderFramesWhenOtherServed < sent / 2,
                 qPrintable(QStringLiteral("served after %1 of %2 frames").arg(flooderFramesWhenOtherServed).arg(sent)));
        QVERIFY(flooder.transport->heldInputBytes() < 64 * 1024);
    }

    // A frame announcing more than the limit is refused on its header: what follows it in the
    // socket is not read first.
    void oversizedFrameIsRefusedBeforeItsPayloadIsRead()
    {
        Shard shard;
        QVERIFY(!shard.m_certificate.isNull());
        RelayLimits limits = testLimits();
        limits.maxMessageBytes = 1 << 20;
        Device device(shard, limits);
        QVERIFY(device.connect());
        shard.settle();

        std::string header;
        websocket::appendHeader(header, websocket::Opcode::text, 100 << 20);
        header[1] = static_cast<char>(header[1] | 0x80);
        header.append(4, '\0');
        header.resize(recordBytes, 'f');
        QVERIFY(device.write(header));
        const std::string filler(recordBytes, 'f');
        std::size_t sent = 0;
        while (device.write(filler)) {
            sent += filler.size();
        }
        QVERIFY(shard.runUntil([&] { return device.owner.endings == 1; }));
        QVERIFY(device.owner.logged("a frame over"));
        QVERIFY2(device.transport->heldInputBytes() < 64 * 1024, qPrintable(QString::number(device.transport->heldInputBytes())));
    }

    // Once a message in several frames is whole and nothing more is held over, the connection
    // keeps no buffer for it, however its pieces arrived.
    void buffersAreGivenBackAfterAFragmentedMessage()
    {
        Shard shard;
        QVERIFY(!shard.m_certificate.isNull());
        Device device(shard, testLimits());
        QVERIFY(device.connect());
        shard.settle();
        const std::string part(20'000, 'p');
        const std::vector<std::string> pieces{clientFrame(websocket::Opcode::text, part, false),
                                              clientFrame(websocket::Opcode::continuation, part, false),
                                              clientFrame(websocket::Opcode::continuation, part)};
        // Each piece in reads of its own, and the whole in one read.
        for (const bool separately : {true, false}) {
            const std::size_t before = device.owner.frames;
            std::string together;
            for (const auto &piece : pieces) {
                if (separately) {
                    QVERIFY(device.write(piece));
                    shard.settle();
                } else {
                    together += piece;
                }
            }
            if (!separately) {
                QVERIFY(device.write(together));
            }
            QVERIFY(shard.runUntil([&] { return device.owner.frames == before + 1; }));
            shard.settle();
            QVERIFY2(device.transport->heldInputBytes() < 1024, qPrintable(QString::number(device.transport->heldInputBytes())));
        }
    }

    // An answer queued from within written() that overflows the queue ends the connection
    // there; its owner still hears that it ended, once.
    void endingInsideWrittenIsReported()
    {
        Shard shard;
        QVERIFY(!shard.m_certificate.isNull());
        RelayLimits limits = testLimits();
        limits.maxQueuedBytes = 1000;
        Device device(shard, limits);
        QVERIFY(device.connect());
        shard.settle();
        const std::string big(limits.maxQueuedBytes + 1, 'b');
        device.owner.onWritten = [&](std::uint64_t) { device.transport->sendText({big}); };
        QVERIFY(device.transport->sendText({"first"}));
        QVERIFY(shard.runUntil([&] { return device.owner.endings > 0; }));
        shard.settle();
        QCOMPARE(device.owner.endings, 1U);
        QVERIFY(device.owner.logged("does not read what it is sent"));
    }

    // A device that pings without reading gets its pongs only up to the queue's cap, then is
    // dropped for not reading.
    void pongsCountAgainstTheQueue()
    {
        Shard shard;
        QVERIFY(!shard.m_certificate.isNull());
        RelayLimits limits = testLimits();
        limits.maxQueuedBytes = 64 * 1024;
        Device device(shard, limits);
        QVERIFY(device.connect());
        shard.settle();
        const std::string ping = clientFrame(websocket::Opcode::ping, std::string(125, 'p'));
        std::size_t sent = 0;
        while (device.write(ping)) {
            sent += 125;
        }
        QVERIFY(sent > 4 * limits.maxQueuedBytes);
        QVERIFY(shard.runUntil([&] { return device.owner.endings == 1; }));
        QVERIFY(device.owner.logged("does not read what it is sent"));
    }
};

QTEST_GUILESS_MAIN(DeviceTransportTest)
#include "device_transport_test.moc"
