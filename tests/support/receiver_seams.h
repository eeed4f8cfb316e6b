#pragma once

#include "core/providers/device_platform_provider.h"
#include "features/receiver/outputs/own_window_focus.h"
#include "features/receiver/receiver_output_provider.h"
#include "support/fake_output_service.h"
#include "support/qml_app_harness.h"

namespace zantrel::test {

// The receiver's seams in an app harness: fake output devices, a message stream that the
// test feeds, and whether the test's window counts as focused when a code is typed (never, by
// default: the harness's window stands for the program the codes go to). Install before the
// app loads.
struct ReceiverSeams {
    std::shared_ptr<FakeOutputService> service = std::make_shared<FakeOutputService>();
    state::BroadcastChannel<wire::RelayMessage> messages;
    std::shared_ptr<bool> ownWindowFocused = std::make_shared<bool>(false);

    void install(QmlAppHarness &app, DevicePlatform platform = DevicePlatform::Linux)
    {
        app.container.overrideWithValue(devicePlatformProvider, platform);
        app.container.overrideWithValue(receiver::receiverOutputServiceProvider,
                                        std::shared_ptr<receiver::ReceiverOutputService>(service));
        app.container.overrideWithValue(receiver::receiverRelayMessagesProvider, messages.stream());
        app.container.overrideWithValue(receiver::ownWindowFocusedProvider,
                                        std::function<bool()>([focused = ownWindowFocused] { return *focused; }));
    }

    void send(const QString &id, const QString &code)
    {
        messages.add(wire::RelayMessage{id, QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718"),
                                         wire::Json{{"qr_code", code.toStdString()}}});
    }
};

} // namespace zantrel::test
