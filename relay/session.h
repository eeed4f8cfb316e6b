#pragma once

#include "frames/client_frames.h"
#include "delivery_receipts.h"
#include "transport/device_transport.h"
#include "relay_context.h"
#include "routing/device_line.h"
#include "frames/relay_error.h"
#include "limits/token_bucket.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantrel::relayserver {

// The relay's rules for one device connection: the handshake within its deadline, then
// relay.send frames routed to their receivers, every refusal answered with relay.error.
// The connection itself is its DeviceTransport's. It lives on one shard and is touched only
// by that shard's thread; other threads reach it through close() and the handshake pool's
// evict(), which post there, and through the router.
class Session : public std::enable_shared_from_this<Session>, public DeviceLine, private DeviceTransport::Owner, private ConnectionAdmission::Handshaking
{
public:
    // The socket must belong to the shard's io_context. `place`: the connection's place in
    // the handshake pool, admitted for `address`, which the session gives back.
    Session(boost::asio::ip::tcp::socket socket, std::size_t shard, const boost::asio::ip::address &address,
            ConnectionAdmission::Place place, boost::asio::ssl::context &tls, RelayContext &relay);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void start();
    void close(std::uint16_t code, std::string reason) override;
    // One message's text as read from the connection; public so the frame handling can be
    // driven without a socket.
    void handleFrame(std::string_view utf8);

    bool relayMessage(std::string_view senderUid, std::string_view quotedId, std::string_view payload, std::string_view replyTo) override;
    void answer(std::string_view quotedId, Outcome outcome) override;

private:
    using Clock = std::chrono::steady_clock;

    // A frame that came while the registry was asked; withinRate: whether the rate limit let
    // it through when it came, none when it came before the handshake.
    struct DeferredFrame
    {
        std::string text;
        std::optional<bool> withinRate;
    };
    struct DeferredFrames
    {
        std::vector<DeferredFrame> frames;
        std::size_t next = 0;
        std::size_t bytes = 0;
    };

    void handleNow(std::string_view utf8, std::optional<bool> withinRate);
    void defer(std::string_view utf8);
    void resume();
    void dispatchFrame(std::string_view utf8, std::optional<bool> withinRate);
    void answerStoreFailure(const std::optional<std::string> &id, std::exception_ptr failure);
    void refuseFrame(std::exception_ptr failure);
    void refuse(const RejectedFrame &rejected);
    void send(const std::string &frame);
    void handleHandshake(const std::string &type, const wire::Json &frame);
    void finishRegistration(std::exception_ptr failure, std::optional<DeviceIdentity> identity);
    void finishAuthentication(std::exception_ptr failure, std::optional<std::string> uid);
    void answerNowhere(const std::string &id, std::exception_ptr failure, bool known);
    void handleAfterHandshake(const wire::Json &frame);
    void becomeDevice(const std::string &uid);
    void greet(std::string frame, std::string event);
    void route(std::string_view quotedId, std::string_view to, std::string_view payload);
    void answerReceipts(std::uint64_t writtenUpTo, bool written);

    void frame(std::string_view utf8) override { handleFrame(utf8); }
    void written(std::uint64_t position) override { answerReceipts(position, true); }
    void ending() override;
    void log(std::string_view text) const override;
    void evict() override;

    RelayContext &m_relay;
    const std::size_t m_shard;
    const std::uint64_t m_number;
    const boost::asio::ip::address m_address;
    const ConnectionAdmission::Place m_place;
    DeviceTransport m_transport;
    TokenBucket m_bucket;
    std::optional<std::string> m_uid;
    DeliveryReceipts m_receipts;
    bool m_receiptsFailed = false;
    bool m_answeringReceipts = false;
    // The registry was asked and has not answered yet: what comes meanwhile is deferred, in
    // order.
    bool m_waiting = false;
    // Made only while frames wait: an idle connection pays a pointer for it.
    std::unique_ptr<DeferredFrames> m_deferred;
};

} // namespace zantrel::relayserver
