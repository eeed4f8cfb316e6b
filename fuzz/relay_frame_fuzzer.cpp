// The relay's handling of what devices send, without a socket: each input is a run of frames
// (split at 0xFF bytes, which UTF-8 text never holds) fed to a session, authenticated first
// when the input's first byte is odd, while a second device's session takes what is routed
// to it; "@B" in a frame stands for that device's UID, which is new on every run. The relay
// may refuse any frame, never crash or misbehave on it.
#include "operator/relay_config.h"
#include "relay_context.h"
#include "session.h"
#include "store/sqlite_device_store.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace {

namespace asio = boost::asio;
using namespace zantrel::relayserver;

const asio::ip::address peerAddress = asio::ip::make_address("127.0.0.1");

std::filesystem::path freshDatabase()
{
    const auto file = std::filesystem::temp_directory_path() / ("zantrel-relay-fuzz-" + std::to_string(getpid()) + ".sqlite3");
    for (const char *suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(file.string() + suffix);
    }
    return file;
}

struct Relay
{
    Relay()
    {
        config.limits.maxDevices = 200;
        // Sessions answered late by the store outlive their input for a while.
        config.limits.maxUnauthenticatedConnections = config.limits.maxConnections;
        config.limits.maxUnauthenticatedPerAddress = config.limits.maxConnections;
        relay.router.setShards({io.get_executor()});
        // Keeps run_one waiting for the store's answers, which come from its own thread.
        const auto work = asio::make_work_guard(io);
        for (auto *identity : {&first, &second}) {
            store.registerDevice(config.limits.maxDevices, io.get_executor(),
                                 [identity](std::exception_ptr, std::optional<DeviceIdentity> stored) { *identity = *stored; });
        }
        while (second.uid.empty() || first.uid.empty()) {
            io.run_one();
        }
        io.restart();
    }

    std::shared_ptr<Session> session()
    {
        asio::ip::tcp::socket socket(io);
        socket.open(asio::ip::tcp::v4());
        const auto place = relay.admission.admit(peerAddress, 0);
        if (!place) {
            return nullptr;
        }
        return std::make_shared<Session>(std::move(socket), 0, peerAddress, *place, tls, relay);
    }

    void authenticate(Session &session, const DeviceIdentity &identity)
    {
        session.handleFrame(R"({"type":"relay.authenticate","auth_token":")" + identity.authToken + "\"}");
        settle();
    }

    void settle()
    {
        io.poll();
        io.restart();
    }

    RelayConfig config;
    SqliteDeviceStore store{freshDatabase()};
    asio::io_context io{1};
    asio::ssl::context tls{asio::ssl::context::tls_server};
    RelayContext relay{config, store};
    DeviceIdentity first;
    DeviceIdentity second;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Relay relay;
    if (size == 0) {
        return 0;
    }
    auto receiver = relay.session();
    auto sender = relay.session();
    if (!receiver || !sender) {
        return 0;
    }
    relay.authenticate(*receiver, relay.second);
    if (data[0] % 2 == 1) {
        relay.authenticate(*sender, relay.first);
    }
    std::string_view frames(reinterpret_cast<const char *>(data) + 1, size - 1);
    while (!frames.empty()) {
        const auto end = frames.find('\xff');
        std::string frame(frames.substr(0, end));
        for (auto at = frame.find("@B"); at != std::string::npos; at = frame.find("@B", at + relay.second.uid.size())) {
            frame.replace(at, 2, relay.second.uid);
        }
        sender->handleFrame(frame);
        relay.settle();
        frames.remove_prefix(end == std::string_view::npos ? frames.size() : end + 1);
    }
    sender.reset();
    receiver.reset();
    relay.settle();
    return 0;
}
