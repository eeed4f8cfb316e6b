// The application as shipped, except that it connects to the relay at ZANTREL_TEST_RELAY_URL,
// so a test can run it as a process against a relay of its own.
#include "app/run_application.h"
#include "core/providers/connection_provider.h"

#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(ZantrelPlugin)

int main(int argc, char *argv[])
{
    const QUrl relay(qEnvironmentVariable("ZANTREL_TEST_RELAY_URL"));
    return zantrel::runApplication(argc, argv, [relay](zantrel::state::Container &container) {
        container.overrideWithValue(zantrel::webSocketConnectorProvider, zantrel::platform::WebSocketConnector([relay](const QUrl &) {
                                        return zantrel::platform::makeWebSocketConnector()(relay);
                                    }));
    });
}
