/*
 * Wires a state container to a running test relay and builds a device without a window on top of
 * it. The constructor installs the overrides before connection(), receiver() or uid() can read a
 * provider, and those reads then create the notifiers on demand. The relay is used by reference
 * throughout, so it has to outlive the device.
 */
#include "relay_device.h"

#include "core/platform/preference_store.h"
#include "host/native_host.h"

#include <QTest>

namespace zantrel::test {

void useTestRelay(state::Container &container, const RelayProcess &relay, std::shared_ptr<platform::AuthTokenStorage> tokens,
                  ConnectionTimeouts timeouts)
{
    container.overrideWith(connectionProvider, [](state::Ref &ref) { return std::make_shared<ConnectionNotifier>(ref); });
    container.overrideWithValue(authTokenStorageProvider, std::move(tokens));
    container.overrideWithValue(connectionTimeoutsProvider, timeouts);
    const QByteArray relayCa = relay.certificate().toPem();
    // The requested address is ignored. The relay's URL is read on each connect, not captured
    // once, so a reconnect uses the port the relay has at that moment.
    container.overrideWithValue(webSocketConnectorProvider, platform::WebSocketConnector([&relay, relayCa](const QUrl &) {
                                    return platform::makeWebSocketConnector(relayCa)(relay.url());
                                }));
}

RelayDevice::RelayDevice(const RelayProcess &relay, std::shared_ptr<platform::AuthTokenStorage> tokens, ConnectionTimeouts timeouts)
{
    useTestRelay(container, relay, std::move(tokens), timeouts);
    host::useNativeHost(container);
    container.overrideWithValue(platform::preferenceStoreProvider,
                                std::make_shared<platform::PreferenceStore>(directory.filePath(QStringLiteral("preferences.ini"))));
}

RelayDevice::~RelayDevice()
{
    // Disposed by hand, not left to the member's destructor, so that the event loop can still run
    // afterwards.
    container.dispose();
    QTest::qWait(50); // lets work woken by disposal end
}

ConnectionNotifier &RelayDevice::connection()
{
    return *container.read(connectionProvider);
}

receiver::ReceiverOutputNotifier &RelayDevice::receiver()
{
    return *container.read(receiver::receiverOutputProvider);
}

QString RelayDevice::uid()
{
    return connection().state().uid.value_or(QString()); // set only while connected
}

} // namespace zantrel::test
