#pragma once

#include "core/platform/preference_store.h"
#include "core/providers/device_platform_provider.h"
#include "features/receiver/history/received_history_file.h"
#include "features/receiver/receiver_output_provider.h"
#include "support/fake_output_service.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace zantrel::test {

// One run of a receiver that keeps its table in the given file: fake outputs, a message
// stream fed by hand, preferences in a file beside the table. Destroying it ends the run.
struct ReceiverRun {
    explicit ReceiverRun(const QString &historyPath, receiver::ReceiverOutputMode mode = receiver::ReceiverOutputMode::keyboard)
        : store(std::make_shared<platform::PreferenceStore>(preferences.filePath(QStringLiteral("preferences.ini"))))
    {
        store->setText(QStringLiteral("receiver_output_mode"), receiver::modeName(mode));
        container.overrideWithValue(devicePlatformProvider, DevicePlatform::Linux);
        container.overrideWithValue(receiver::receiverOutputServiceProvider, std::shared_ptr<receiver::ReceiverOutputService>(service));
        container.overrideWithValue(receiver::receiverRelayMessagesProvider, messages.stream());
        container.overrideWithValue(platform::preferenceStoreProvider, store);
        container.overrideWith(receiver::receivedHistoryProvider, [historyPath](state::Ref &) -> std::shared_ptr<receiver::ReceivedHistory> {
            return std::make_shared<receiver::ReceivedHistoryFile>(historyPath);
        });
    }
    ~ReceiverRun() { container.dispose(); }

    [[nodiscard]] receiver::ReceiverOutputNotifier &notifier() { return *container.read(receiver::receiverOutputProvider); }
    [[nodiscard]] const receiver::ReceiverOutputState &state() { return notifier().state(); }
    // True once the saved settings and table are back.
    [[nodiscard]] bool isReady() { return !state().isLoadingSettings(); }
    void send(const QString &id, const QString &code)
    {
        messages.add(wire::RelayMessage{id, QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718"),
                                         wire::Json{{"qr_code", code.toStdString()}}});
    }

    std::shared_ptr<FakeOutputService> service = std::make_shared<FakeOutputService>();
    state::BroadcastChannel<wire::RelayMessage> messages;
    // Apart from the table's folder, which a case may make unusable.
    QTemporaryDir preferences;
    std::shared_ptr<platform::PreferenceStore> store;
    state::Container container;
};

} // namespace zantrel::test
