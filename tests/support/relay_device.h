#pragma once

#include "core/platform/auth_token_storage.h"
#include "core/providers/connection_provider.h"
#include "features/receiver/receiver_output_provider.h"
#include "support/relay_process.h"

#include <QTemporaryDir>

namespace zantrel::test {

// Points a container at the test relay: the real connection notifier, a connector that trusts
// the relay's certificate and asks the relay's current address, and this token storage.
void useTestRelay(state::Container &container, const RelayProcess &relay, std::shared_ptr<platform::AuthTokenStorage> tokens,
                  ConnectionTimeouts timeouts);

// One device without a user interface, connected to the test relay, with preferences in a
// folder of its own and the desktop's native host: a receiver's state, or a source's connection.
class RelayDevice
{
public:
    RelayDevice(const RelayProcess &relay, std::shared_ptr<platform::AuthTokenStorage> tokens, ConnectionTimeouts timeouts);
    ~RelayDevice();
    RelayDevice(const RelayDevice &) = delete;
    RelayDevice &operator=(const RelayDevice &) = delete;

    // The first read starts connecting.
    [[nodiscard]] ConnectionNotifier &connection();
    [[nodiscard]] receiver::ReceiverOutputNotifier &receiver();
    // The device's UID once connected; empty otherwise.
    [[nodiscard]] QString uid();

    QTemporaryDir directory;
    state::Container container;
};

} // namespace zantrel::test
