/*
 * Drives the receiver's screens through scripted states and saves a picture of each. Two harnesses
 * run in turn: a short-lived one for the uid page, then one whose state builds up from shot to
 * shot on the mode page. Port listing and outputs are held by the fake service, so the scene
 * decides when each ends, and settle() runs the event loop between steps. The order of steps
 * therefore decides what every later picture shows.
 */
#include "app/router.h"
#include "core/errors.h"
#include "core/platform/preference_store.h"
#include "screenshot_scenes.h"
#include "support/receiver_seams.h"

#include <QTest>

namespace zantrel::test {

namespace {

const QString deviceUid = QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718");

// Lets the queued deliveries and outputs run.
void settle()
{
    // A fixed wait that checks no condition; qWait keeps processing events meanwhile.
    QTest::qWait(100);
}

} // namespace

void shootReceiver(const QDir &directory)
{
    {
        QmlAppHarness app;
        ReceiverSeams seams;
        seams.install(app);
        app.container.overrideWithValue(initialRouteProvider, QStringLiteral("/uid"));
        app.load();
        app.publishConnected(deviceUid);
        saveScreenshot(app, directory, QStringLiteral("receiver-uid"));
        // An empty uid, published over the one just shown, gives the page's missing state.
        app.publishConnected(QString());
        saveScreenshot(app, directory, QStringLiteral("receiver-uid-missing"));
    }

    QmlAppHarness app;
    ReceiverSeams seams;
    seams.install(app);
    seams.service->ports = {QStringLiteral("COM1"), QStringLiteral("COM3"), QStringLiteral("COM10")};
    seams.service->holdOutputs = true;
    // Engaged before load(), so the listing is still pending when the loading shot is taken;
    // completing the gate below ends it.
    seams.service->listingGate.emplace();
    app.container.read(platform::preferenceStoreProvider)->setText(QStringLiteral("receiver_output_mode"), QStringLiteral("keyboard"));
    app.container.overrideWithValue(initialRouteProvider, QStringLiteral("/mode"));
    app.load();
    app.publishConnected(deviceUid);
    saveScreenshot(app, directory, QStringLiteral("receiver-mode-loading"));

    seams.service->listingGate->complete(true);
    settle();
    receiver::ReceiverOutputNotifier &receiver = *app.container.read(receiver::receiverOutputProvider);
    receiver.selectMode(receiver::ReceiverOutputMode::none);
    for (int index = 0; index < 3; ++index) {
        // Yields 4607001770000 to 4607001770002, sent while the mode is none.
        seams.send(QStringLiteral("early-%1").arg(index), QStringLiteral("460700177000%1").arg(index));
    }
    seams.send(QStringLiteral("scan-1"), QStringLiteral("4607001771234"));
    settle();
    receiver.selectMode(receiver::ReceiverOutputMode::keyboard);
    seams.send(QStringLiteral("scan-2"), QStringLiteral("https://example.org/item?id=42"));
    seams.send(QStringLiteral("scan-3"), QStringLiteral("0104600439931256215Qbag!9314"));
    settle();
    receiver.selectSerialPort(QStringLiteral("COM3"));
    receiver.selectMode(receiver::ReceiverOutputMode::serialPort);
    seams.send(QStringLiteral("scan-4"), QStringLiteral("Партия 17, ящик 3 — длинный код, который не помещается в одну строку таблицы"));
    seams.send(QStringLiteral("scan-5"), QStringLiteral("PENDING-0005"));
    settle();
    // The held outputs are ended one at a time: the next is appended only after the previous ends
    // and settle() has run, so indexing ahead would run past the end.
    seams.service->heldOutputs[0].complete(true);
    settle();
    seams.service->heldOutputs[1].fail(StateError(QStringLiteral("Не удалось открыть окно ввода")));
    settle();
    seams.service->heldOutputs[2].complete(true);
    settle();
    saveScreenshot(app, directory, QStringLiteral("receiver-mode-settings"));
    receiver.selectMode(receiver::ReceiverOutputMode::keyboard);
    receiver.selectGroupSeparator({receiver::GroupSeparatorTyping::text, QStringLiteral("<GS>")});
    app.click(QStringLiteral("foldSettingsButton"));
    seams.send(QStringLiteral("scan-6"), QStringLiteral("0104600439931256215Nt3vh\u001D91EE06\u001D92ab3c"));
    for (int index = 0; index < 4; ++index) {
        seams.send(QStringLiteral("late-%1").arg(index), QStringLiteral("460700177100%1").arg(index));
    }
    settle();
    // Each output starts once the one before it ends.
    for (std::size_t index = 3; index < seams.service->heldOutputs.size(); ++index) {
        // Indices 0 to 2 were ended above. The size is read again on every pass because settle()
        // lets the next output join the list.
        seams.service->heldOutputs[index].complete(true);
        settle();
    }
    saveScreenshot(app, directory, QStringLiteral("receiver-mode"));
    saveScreenshot(app, directory, QStringLiteral("receiver-mode-medium"), QSize(640, 520));
    // Only the width is narrowed; the height stays that of the current shot size.
    saveScreenshot(app, directory, QStringLiteral("receiver-mode-narrow"), QSize(342, shotSize().height()));
    receiver.setOutputPaused(true);
    saveScreenshot(app, directory, QStringLiteral("receiver-mode-paused"));
}

} // namespace zantrel::test
