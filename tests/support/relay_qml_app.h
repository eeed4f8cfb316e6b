#pragma once

#include "support/connection_harness.h"
#include "support/qml_app_harness.h"

namespace zantrel::test {

// The real QML application around the real connection notifier, which talks to a scripted
// peer: for views whose actions need relay traffic.
class RelayQmlApp
{
public:
    explicit RelayQmlApp(ConnectionTimeouts timeouts = shortTimeouts())
    {
        answerHandshakes(peer);
        app.container.overrideWith(connectionProvider, [](state::Ref &ref) { return std::make_shared<ConnectionNotifier>(ref); });
        app.container.overrideWithValue(connectionTimeoutsProvider, timeouts);
        app.container.overrideWithValue(connectionRetryDelayProvider, std::chrono::milliseconds(50));
        app.container.overrideWithValue(webSocketConnectorProvider, platform::WebSocketConnector([url = peer.url()](const QUrl &) {
                                            return platform::makeWebSocketConnector()(url);
                                        }));
    }

    ScriptedPeer peer; // first: outlives the application's connection
    QmlAppHarness app;
};

} // namespace zantrel::test
