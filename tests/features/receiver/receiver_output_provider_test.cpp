/*
 * Drives the receiver's output notifier from incoming relay messages to finished outputs and
 * checks the rows, errors and saved preferences it leaves. A case first sets the preferences and
 * the fake service, then builds the notifier, whose restore reads them on a later turn of the
 * event loop. Messages fed into the channel become rows and, unless the mode is none, queued
 * outputs. Turning the event loop by hand runs these steps without real waiting, while a held port
 * listing or held outputs let a case stop between two steps and look at the state there.
 */
#include "core/errors.h"
#include "core/platform/preference_store.h"
#include "core/providers/device_platform_provider.h"
#include "features/receiver/outputs/keyboard_access_provider.h"
#include "features/receiver/receiver_output_provider.h"
#include "features/receiver/outputs/serial_port_error.h"
#include "support/fake_output_service.h"

#include <QTemporaryDir>
#include <QTest>

using namespace zantrel;
using namespace zantrel::receiver;
using platform::KeyboardAccess;
using test::FakeOutputService;

// Lets these types travel through QVariant, which addColumn and QFETCH use for the columns of the
// data-driven cases.
Q_DECLARE_METATYPE(ReceiverOutputMode)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(DevicePlatform)
Q_DECLARE_METATYPE(std::vector<bool>)

namespace {

const QString senderUid = QStringLiteral("3f2a8c1e-9b7d-4e6f-a1b2-c3d4e5f60718");
// The preference keys are written out as they stand in the file. If the provider changes one, the
// cases fail, where a user would lose the saved setting without a word.
const QString modeKey = QStringLiteral("receiver_output_mode");
const QString portKey = QStringLiteral("receiver_serial_port");
const QString keyAfterCodeKey = QStringLiteral("receiver_key_after_code");
const QString noPort = QStringLiteral("Не выбран последовательный порт");
const QString groupSeparatorKey = QStringLiteral("receiver_group_separator");
const QString groupSeparatorTextKey = QStringLiteral("receiver_group_separator_text");
const QString markingCode = QStringLiteral("010460043993125621A\u001D91EE06\u001D92ab");

// An empty optional stands for a message that came without a payload.
wire::RelayMessage message(const QString &id, const std::optional<wire::Json> &payload)
{
    return wire::RelayMessage{id, senderUid, payload};
}

// A well-formed message, with the code in the one payload member that the receiver reads.
wire::RelayMessage code(const QString &id, const QString &text)
{
    return message(id, wire::Json{{"qr_code", text.toStdString()}});
}

// Lets every queued delivery, restore and output step run.
void settle()
{
    // One step often queues the next, such as a delivery that starts an output whose result
    // updates a row, so a single pass is not enough. Twenty turns are a fixed allowance: a longer
    // chain of queued steps would need more.
    for (int turn = 0; turn < 20; ++turn) {
        QCoreApplication::processEvents();
    }
}

// The receiver in a container of its own: a fake output service, a message stream the test
// feeds, and preferences in a temporary file set before the holder is built.
struct Receiver {
    // Just the overrides are set here. The holder is not built yet, so a case can still fill the
    // preferences and the fake service.
    explicit Receiver(DevicePlatform platform = DevicePlatform::Linux)
    {
        container.overrideWithValue(devicePlatformProvider, platform);
        container.overrideWithValue(receiverOutputServiceProvider, std::shared_ptr<ReceiverOutputService>(service));
        container.overrideWithValue(receiverRelayMessagesProvider, messages.stream());
        container.overrideWithValue(platform::preferenceStoreProvider, store);
    }
    // Work still queued at disposal runs here, while the service, the messages and the store
    // exist; the members are destroyed after this body ends.
    ~Receiver()
    {
        container.dispose();
        settle();
    }

    // The first read builds the holder; its restore runs on a later turn.
    void build() { container.read(receiverOutputProvider); }
    // Builds the holder and, unless the listing is held, lets the restore finish.
    ReceiverOutputNotifier &start()
    {
        ReceiverOutputNotifier &built = notifier();
        settle();
        return built;
    }
    [[nodiscard]] ReceiverOutputNotifier &notifier() { return *container.read(receiverOutputProvider); }
    [[nodiscard]] const ReceiverOutputState &state() { return notifier().state(); }
    void receive(const wire::RelayMessage &message)
    {
        // Delivers one message and lets its consequences run. Cases that need several messages
        // waiting together add them to the channel directly and settle once.
        messages.add(message);
        settle();
    }
    // In the order of the table, newest first.
    [[nodiscard]] QStringList ids()
    {
        QStringList ids;
        for (const ReceivedQrEntry &entry : state().entries()) {
            ids.append(entry.id);
        }
        return ids;
    }

    // Members are built in the order of declaration: the store's initializer takes its path from
    // this folder, so the folder has to come first. The container comes last and is destroyed
    // first.
    QTemporaryDir directory;
    std::shared_ptr<FakeOutputService> service = std::make_shared<FakeOutputService>();
    state::BroadcastChannel<wire::RelayMessage> messages;
    std::shared_ptr<platform::PreferenceStore> store =
        std::make_shared<platform::PreferenceStore>(directory.filePath(QStringLiteral("preferences.ini")));
    state::Container container;
};

} // namespace

class ReceiverOutputProviderTest : public QObject
{
    Q_OBJECT

private slots:
    void codesHeldWhileSettingsLoadAreOutputInArrivalOrderInTheRestoredMode()
    {
        Receiver receiver;
        // Saved before build(), because the restore reads the preferences; set later, the mode
        // would not be picked up.
        receiver.store->setText(modeKey, QStringLiteral("keyboard"));
        // With a gate in place the port listing does not finish, and the restore waits for that
        // listing. This keeps the settings loading for as long as the case needs.
        receiver.service->listingGate.emplace();
        receiver.build();
        for (const QString id : {"m1", "m2", "m3"}) {
            receiver.receive(code(id, "code-" + id));
        }
        QVERIFY(receiver.state().isLoadingSettings());
        // Held codes are not shown as rows yet, since the mode they will be output in is still
        // unknown.
        QVERIFY(receiver.state().entries().isEmpty());
        QVERIFY(receiver.service->outputs.empty());

        receiver.service->listingGate->complete(true);
        settle();
        QVERIFY(!receiver.state().isLoadingSettings());
        QCOMPARE(receiver.state().mode(), ReceiverOutputMode::keyboard);
        // The table runs newest first while the outputs run in order of arrival, so the two lists
        // are each other's reverse.
        QCOMPARE(receiver.ids(), QStringList({"m3", "m2", "m1"}));
        QCOMPARE(receiver.service->codesOutput(), QStringList({"code-m1", "code-m2", "code-m3"}));
        QCOMPARE(receiver.service->outputs.front().kind, QStringLiteral("keyboard"));
        for (const ReceivedQrEntry &entry : receiver.state().entries()) {
            QCOMPARE(entry.status, ReceivedQrStatus::outputCompleted);
            QCOMPARE(entry.mode, ReceiverOutputMode::keyboard);
            QCOMPARE(entry.from, senderUid);
        }
    }

    // The key is remembered like the mode, taken when the code arrives, and the row turns typed
    // only once the one call that types code and key has ended.
    void keyAfterCodeIsRememberedAndGoesWithTheCodeItArrivedWith()
    {
        Receiver receiver;
        receiver.store->setText(modeKey, QStringLiteral("keyboard"));
        receiver.store->setText(keyAfterCodeKey, QStringLiteral("tab"));
        // Each output now stays unfinished until the case completes or fails its item in
        // heldOutputs, which are numbered in the order the outputs started.
        receiver.service->holdOutputs = true;
        ReceiverOutputNotifier &notifier = receiver.start();
        QCOMPARE(receiver.state().keyAfterCode(), KeyAfterCode::tab);
        receiver.receive(code("m1", "A"));
        notifier.selectKeyAfterCode(KeyAfterCode::enter);
        QCOMPARE(receiver.store->text(keyAfterCodeKey), QStringLiteral("enter"));
        receiver.receive(code("m2", "B"));
        // Row 1 is m1, because m2 came in above it. Its output has been handed over but has not
        // ended, so the row must not count as typed.
        QCOMPARE(receiver.state().entries()[1].status, ReceivedQrStatus::pending);

        receiver.service->heldOutputs[0].complete(true);
        settle();
        QCOMPARE(receiver.state().entries()[1].status, ReceivedQrStatus::outputCompleted);
        receiver.service->heldOutputs[1].complete(true);
        settle();
        QCOMPARE(receiver.service->outputs.size(), size_t(2));
        QCOMPARE(receiver.service->outputs[0].keyAfter, KeyAfterCode::tab);
        // m2 was queued behind m1 and started later, but it carries the key that was set when it
        // arrived.
        QCOMPARE(receiver.service->outputs[1].keyAfter, KeyAfterCode::enter);

        // A name it does not know, in any case, is "nothing".
        Receiver other;
        // Names are compared with their case, so "Enter" is not the saved name "enter".
        other.store->setText(keyAfterCodeKey, QStringLiteral("Enter"));
        other.start();
        QCOMPARE(other.state().keyAfterCode(), KeyAfterCode::none);
    }

    // The keyboard gets GS as the desk chose, a serial port always as it came; the choice and its
    // text are remembered, and a text that would hold a control character is kept without it.
    void groupSeparatorIsTypedAsChosenAndWrittenAsItCame()
    {
        Receiver receiver;
        // The port has to be listed before the restore, because selectSerialPort accepts listed
        // names alone.
        receiver.service->ports = {"COM1"};
        receiver.store->setText(modeKey, QStringLiteral("keyboard"));
        receiver.store->setText(groupSeparatorKey, QStringLiteral("text"));
        receiver.store->setText(groupSeparatorTextKey, QStringLiteral("<GS>"));
        ReceiverOutputNotifier &notifier = receiver.start();
        QCOMPARE(receiver.state().groupSeparator(), (GroupSeparator{GroupSeparatorTyping::text, QStringLiteral("<GS>")}));
        receiver.receive(code("m1", markingCode));
        notifier.selectGroupSeparator({GroupSeparatorTyping::omit, QStringLiteral("<GS>")});
        receiver.receive(code("m2", markingCode));
        // Dropping the two control characters leaves "[] and far too long for a separator", and
        // the cut at 16 characters leaves "[] and far too l", which is what the preferences must
        // hold.
        notifier.selectGroupSeparator({GroupSeparatorTyping::key, QStringLiteral("[\u001D]\u0007 and far too long for a separator")});
        receiver.receive(code("m3", markingCode));
        notifier.selectSerialPort(QStringLiteral("COM1"));
        notifier.selectMode(ReceiverOutputMode::serialPort);
        receiver.receive(code("m4", markingCode));
        settle();

        // The separator in turn as the text <GS>, left out, passed on to the keyboard output as
        // the GS character, and passed on to the serial port. With the key choice the service gets
        // the code unchanged.
        QCOMPARE(receiver.service->codesOutput(),
                 (QStringList{QStringLiteral("010460043993125621A<GS>91EE06<GS>92ab"), QStringLiteral("010460043993125621A91EE0692ab"),
                              markingCode, markingCode}));
        QCOMPARE(receiver.service->outputs[3].kind, QStringLiteral("serial"));
        for (const ReceivedQrEntry &entry : receiver.state().entries()) {
            // The choice changes what is output, not what is recorded: the row keeps the code with
            // its separators.
            QCOMPARE(entry.qrCode, markingCode);
            QCOMPARE(entry.status, ReceivedQrStatus::outputCompleted);
        }
        QCOMPARE(receiver.store->text(groupSeparatorKey), QStringLiteral("key"));
        QCOMPARE(receiver.store->text(groupSeparatorTextKey), QStringLiteral("[] and far too l"));

        // Nothing saved, or a name it does not know: Ctrl+], as a scanner types it.
        Receiver other;
        other.store->setText(groupSeparatorKey, QStringLiteral("Text"));
        other.start();
        QCOMPARE(other.state().groupSeparator().typing, GroupSeparatorTyping::key);
    }

    // While output is paused nothing is output, neither codes that arrive nor those already
    // waiting; each row says why, and its sender is told it failed. Resumed, output goes on.
    void pausedOutputOutputsNothingAndSaysSo()
    {
        Receiver receiver;
        receiver.store->setText(modeKey, QStringLiteral("keyboard"));
        receiver.service->holdOutputs = true;
        ReceiverOutputNotifier &notifier = receiver.start();
        std::vector<OutputResult> results;
        // The subscription is kept in a variable so that it lasts as long as the case; the results
        // arrive while the outputs end.
        const state::Subscription subscription = notifier.outputResults().listen([&](const OutputResult &result) { results.push_back(result); });
        // With outputs held, the first code is already with the service and the second waits
        // behind it when the pause begins.
        receiver.receive(code("typing", "A"));
        receiver.receive(code("waiting", "B"));
        notifier.setOutputPaused(true);
        receiver.receive(code("arrived", "C"));
        // An output already handed over may still end well during the pause. Its end brings up the
        // waiting code, which must now fail instead of being typed.
        receiver.service->heldOutputs[0].complete(true);
        settle();
        notifier.setOutputPaused(false);
        receiver.receive(code("after", "D"));
        settle();
        // Index 1 is the code D: neither B nor C reached the service, so they have no held output.
        receiver.service->heldOutputs[1].complete(true);
        settle();

        QCOMPARE(receiver.service->codesOutput(), (QStringList{"A", "D"}));
        const QString paused = QStringLiteral("Вывод приостановлен, код не выведен");
        QHash<QString, ReceivedQrEntry> rows;
        for (const ReceivedQrEntry &entry : receiver.state().entries()) {
            rows.insert(entry.id, entry);
        }
        QCOMPARE(rows["typing"].status, ReceivedQrStatus::outputCompleted);
        QCOMPARE(rows["after"].status, ReceivedQrStatus::outputCompleted);
        for (const char *id : {"waiting", "arrived"}) {
            QCOMPARE(rows[id].status, ReceivedQrStatus::outputFailed);
            QCOMPARE(rows[id].error, paused);
        }
        QStringList failed;
        for (const OutputResult &result : results) {
            if (result.report.outcome == wire::OutputOutcome::failed) {
                failed.append(result.report.codeId);
            }
        }
        // The two codes fail at different moments, one on arrival and one when its turn comes.
        // Sorting keeps that order out of the comparison.
        failed.sort();
        QCOMPARE(failed, (QStringList{"arrived", "waiting"}));
    }

    void restore_data()
    {
        // An empty optional in savedMode or savedPort means that nothing was saved. "listed" is
        // what the state shows after the restore, which differs from the ports present where the
        // platform is not supported.
        QTest::addColumn<DevicePlatform>("platform");
        QTest::addColumn<std::optional<QString>>("savedMode");
        QTest::addColumn<std::optional<QString>>("savedPort");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<ReceiverOutputMode>("mode");
        QTest::addColumn<std::optional<QString>>("port");
        QTest::addColumn<QStringList>("listed");

        const auto linux = DevicePlatform::Linux;
        const std::optional<QString> none;
        const QStringList ports{"COM1", "COM3"};
        QTest::newRow("serial port, saved port trimmed and present")
            << linux << std::optional<QString>("serialPort") << std::optional<QString>(" COM3\t") << ports
            << ReceiverOutputMode::serialPort << std::optional<QString>("COM3") << ports;
        // Serial mode cannot work without its port, so both the port and the mode are dropped.
        QTest::newRow("serial port whose port is gone") << linux << std::optional<QString>("serialPort")
                                                        << std::optional<QString>("COM9") << ports
                                                        << ReceiverOutputMode::none << none << ports;
        // Typing needs no port, so a missing one costs the selection but not the mode.
        QTest::newRow("keyboard whose port is gone") << linux << std::optional<QString>("keyboard")
                                                     << std::optional<QString>("COM9") << ports
                                                     << ReceiverOutputMode::keyboard << none << ports;
        QTest::newRow("mode text in another case") << linux << std::optional<QString>("Keyboard") << none << ports
                                                   << ReceiverOutputMode::none << none << ports;
        QTest::newRow("unknown mode text") << linux << std::optional<QString>("usb") << none << ports
                                           << ReceiverOutputMode::none << none << ports;
        QTest::newRow("nothing saved") << linux << none << none << ports << ReceiverOutputMode::none << none << ports;
        QTest::newRow("unsupported platform lists nothing")
            << DevicePlatform::Other << std::optional<QString>("serialPort") << std::optional<QString>("COM1") << ports
            << ReceiverOutputMode::none << none << QStringList();
    }

    void restore()
    {
        QFETCH(DevicePlatform, platform);
        QFETCH(std::optional<QString>, savedMode);
        QFETCH(std::optional<QString>, savedPort);
        QFETCH(QStringList, ports);
        QFETCH(ReceiverOutputMode, mode);
        QFETCH(std::optional<QString>, port);
        QFETCH(QStringList, listed);

        Receiver receiver(platform);
        receiver.service->ports = ports;
        if (savedMode) {
            receiver.store->setText(modeKey, *savedMode);
        }
        if (savedPort) {
            receiver.store->setText(portKey, *savedPort);
        }
        // Building the holder does not restore anything yet, so this first look must find it
        // loading. Whether the platform is supported is known at once.
        const ReceiverOutputState &initial = receiver.notifier().state();
        QVERIFY(initial.isLoadingSettings());
        QCOMPARE(initial.isSupported(), platform != DevicePlatform::Other);
        settle();

        const ReceiverOutputState &state = receiver.state();
        QVERIFY(!state.isLoadingSettings());
        QCOMPARE(state.mode(), mode);
        QCOMPARE(state.selectedSerialPort(), port);
        QCOMPARE(state.availableSerialPorts(), listed);
        QCOMPARE(state.lastError(), std::nullopt);
        // The restore lists the ports once, and an unsupported platform is not asked at all.
        QCOMPARE(receiver.service->listings, listed.isEmpty() ? 0 : 1);
        // Restoring writes nothing.
        QCOMPARE(receiver.store->text(modeKey), savedMode);
        // So COM9 stays saved although it is not selected, and " COM3\t" keeps its blanks in the
        // file while the state holds the trimmed name.
        QCOMPARE(receiver.store->text(portKey), savedPort);
    }

    void failedRestoreStillHandlesHeldCodes()
    {
        Receiver receiver;
        receiver.store->setText(modeKey, QStringLiteral("keyboard"));
        // The gate keeps the restore waiting until m1 has arrived; completing it then lets the
        // listing end with this error.
        receiver.service->listingFailure = std::make_exception_ptr(SerialPortError(QStringLiteral("no access"), 13));
        receiver.service->listingGate.emplace();
        ReceiverOutputNotifier &notifier = receiver.notifier();
        std::vector<ReceiverOutputState> published;
        // Copies the state at each change, because a look after settle() would find just the last
        // one and miss the error in between.
        QObject::connect(&notifier, &state::NotifierBase::stateChanged, [&] { published.push_back(notifier.state()); });
        receiver.receive(code("m1", "A"));

        receiver.service->listingGate->complete(true);
        settle();
        // The failure is published first, then the held code (which clears the banner).
        QCOMPARE(published.size(), size_t(2));
        QVERIFY(!published[0].isLoadingSettings());
        QCOMPARE(published[0].lastError(),
                 QStringLiteral("Не удалось загрузить настройки приёмника: Serial port error: no access (system error 13)"));
        // The saved mode was keyboard, but a failed restore leaves the mode at none.
        QCOMPARE(published[0].mode(), ReceiverOutputMode::none);
        QVERIFY(published[0].availableSerialPorts().isEmpty());
        QCOMPARE(receiver.ids(), QStringList{"m1"});
        // In mode none the held code is recorded and not output, so it ends as received.
        QCOMPARE(receiver.state().entries().front().status, ReceivedQrStatus::received);
    }

    void newestFirstAndTheOldestFallsOffAfter500()
    {
        Receiver receiver;
        receiver.start();
        // The messages are added without settling in between, so the cap has to hold for a burst
        // too. Of 501 codes the first falls off, and the rows run from 501 down to 2.
        for (int n = 1; n <= 501; ++n) {
            receiver.messages.add(code(QString::number(n), QStringLiteral("c")));
        }
        settle();
        const QList<ReceivedQrEntry> &entries = receiver.state().entries();
        QCOMPARE(entries.size(), 500);
        QCOMPARE(entries.front().id, QStringLiteral("501"));
        QCOMPARE(entries.back().id, QStringLiteral("2"));
        QCOMPARE(entries.front().status, ReceivedQrStatus::received);
        QVERIFY(receiver.service->outputs.empty());
    }

    void untrimmedCodeIsStoredAndOutputAsReceived()
    {
        Receiver receiver;
        receiver.store->setText(modeKey, QStringLiteral("serialPort"));
        receiver.store->setText(portKey, QStringLiteral("COM1"));
        receiver.service->ports = {"COM1"};
        receiver.start();
        // Blanks at both ends, a tab and Cyrillic letters. The port name is trimmed on restore,
        // the code is not: it may need its blanks at the place where it is typed.
        const QString text = QStringLiteral("  Код 42\t ");
        receiver.receive(code("m1", text));

        QCOMPARE(receiver.state().entries().front().qrCode, text);
        QCOMPARE(receiver.service->outputs.size(), size_t(1));
        QCOMPARE(receiver.service->outputs.front().kind, QStringLiteral("serial"));
        QCOMPARE(receiver.service->outputs.front().port, QStringLiteral("COM1"));
        QCOMPARE(receiver.service->outputs.front().code, text);
    }

    void invalidPayloadMakesNoRow_data()
    {
        // The payload as it stood in the frame; JSON null counts as absent.
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("no payload") << QByteArray("null");
        QTest::newRow("not an object") << QByteArray(R"(["qr_code"])");
        QTest::newRow("member missing") << QByteArray(R"({"code": "A"})");
        QTest::newRow("not text") << QByteArray(R"({"qr_code": 42})");
        // A no-break space and a BOM count as white space too, so a code made of these is as empty
        // as "".
        QTest::newRow("white space only") << QByteArray("{\"qr_code\": \" \\t\u00a0\ufeff\"}");
        QTest::newRow("empty") << QByteArray(R"({"qr_code": ""})");
    }

    void invalidPayloadMakesNoRow()
    {
        QFETCH(QByteArray, payload);
        const wire::Json parsed = wire::Json::parse(payload.toStdString());
        // Turns JSON null into an absent payload, so that the first case sends a message without
        // one.
        const std::optional<wire::Json> given = parsed.is_null() ? std::nullopt : std::optional<wire::Json>(parsed);
        Receiver receiver;
        receiver.store->setText(modeKey, QStringLiteral("keyboard"));
        receiver.start();
        // A good code first, to show that a bad message neither adds a row nor disturbs the one
        // already there.
        receiver.receive(code("ok", "A"));
        receiver.receive(message("bad-1", given));

        QCOMPARE(receiver.ids(), QStringList{"ok"});
        // The banner names the message id, the one trace a rejected message leaves in the state.
        QCOMPARE(receiver.state().lastError(), QStringLiteral("Сообщение bad-1 не содержит непустое поле payload.qr_code"));
        QCOMPARE(receiver.service->outputs.size(), size_t(1));

        receiver.receive(code("ok-2", "B")); // a valid code clears the banner
        QCOMPARE(receiver.state().lastError(), std::nullopt);
    }

    void failedOutputIsRecordedAndTheNextRuns_data()
    {
        // The exception that the output throws, and the text expected both in the row and in the
        // banner. How much is put before the message depends on the type of the error.
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("state error from the port")
            << std::make_exception_ptr(StateError(QStringLiteral("Не удалось открыть COM1: busy")))
            << QStringLiteral("Не удалось вывести QR-код: Bad state: Не удалось открыть COM1: busy");
        QTest::newRow("serial library") << std::make_exception_ptr(SerialPortError(QStringLiteral("gone"), 2))
                                        << QStringLiteral("Не удалось вывести QR-код: Serial port error: gone (system error 2)");
        QTest::newRow("the host's reason, without the call's name")
            << std::make_exception_ptr(PlatformError(QStringLiteral("на раскладке us нет символа «Ж»")))
            << QStringLiteral("Не удалось вывести QR-код: на раскладке us нет символа «Ж»");
        // A FormatError is shown without the usual beginning, because its message is already a
        // full sentence for the user.
        QTest::newRow("format error shows its message alone")
            << std::make_exception_ptr(FormatError(noPort)) << noPort;
    }

    void failedOutputIsRecordedAndTheNextRuns()
    {
        QFETCH(std::exception_ptr, failure);
        QFETCH(QString, text);
        Receiver receiver;
        receiver.store->setText(modeKey, QStringLiteral("serialPort"));
        receiver.store->setText(portKey, QStringLiteral("COM1"));
        receiver.service->ports = {"COM1"};
        // One item, so the first output fails and the second, with nothing left in the list,
        // succeeds.
        receiver.service->outputFailures = {failure};
        receiver.start();
        // Both codes are queued before either output runs, so the failure happens with another
        // code waiting behind it.
        receiver.messages.add(code("m1", "A"));
        receiver.messages.add(code("m2", "B"));
        settle();

        const QList<ReceivedQrEntry> &entries = receiver.state().entries();
        QCOMPARE(receiver.service->codesOutput(), QStringList({"A", "B"}));
        // Row 1 is m1, the older of the two.
        QCOMPARE(entries[1].status, ReceivedQrStatus::outputFailed);
        QCOMPARE(entries[1].error, text);
        QCOMPARE(entries[0].status, ReceivedQrStatus::outputCompleted);
        QCOMPARE(entries[0].error, std::nullopt);
        QCOMPARE(receiver.state().lastError(), text); // a later success does not clear it
    }

    void outputsRunOneAtATimeWithTheModeTheyArrivedIn()
    {
        Receiver receiver;
        receiver.store->setText(modeKey, QStringLiteral("keyboard"));
        receiver.service->holdOutputs = true;
        ReceiverOutputNotifier &notifier = receiver.start();
        receiver.messages.add(code("m1", "A"));
        receiver.messages.add(code("m2", "B"));
        settle();
        // The second code waits in the receiver's own queue; the service has not been called for
        // it.
        QCOMPARE(receiver.service->outputs.size(), size_t(1));
        // Changing the mode must not touch m2, which arrived in keyboard mode and is still
        // waiting. m3 arrives after the change and is just recorded.
        notifier.selectMode(ReceiverOutputMode::none);
        receiver.receive(code("m3", "C"));

        receiver.service->heldOutputs[0].complete(true);
        settle();
        // With three rows, m1 is at 2, m2 at 1 and m3 at 0.
        QCOMPARE(receiver.state().entries()[2].status, ReceivedQrStatus::outputCompleted);
        QCOMPARE(receiver.state().entries()[1].status, ReceivedQrStatus::pending);
        receiver.service->heldOutputs[1].complete(true);
        settle();
        QCOMPARE(receiver.service->codesOutput(), QStringList({"A", "B"}));
        // The fake counts how many outputs were running together; two at a time could mix the
        // characters of two codes at the keyboard.
        QCOMPARE(receiver.service->mostRunningAtOnce, 1);
        QCOMPARE(receiver.state().entries()[0].status, ReceivedQrStatus::received);
        QCOMPARE(receiver.state().entries()[1].status, ReceivedQrStatus::outputCompleted);
    }

    // A flood does not queue without end: codes beyond 500 waiting outputs fail at once, and the
    // queue takes codes again as soon as an output ends.
    void floodBeyondTheQueueBecomesFailedRows()
    {
        const QString full = QStringLiteral("Не удалось вывести QR-код: очередь вывода заполнена, 500 кодов ещё ждут вывода");
        Receiver receiver;
        receiver.store->setText(modeKey, QStringLiteral("keyboard"));
        receiver.service->holdOutputs = true;
        receiver.start();
        // The first 500 codes fill the queue, the running one included, so 501 and 502 are
        // refused. The table also holds 500 rows, so 1 and 2 have no row any more although their
        // outputs are still to run.
        for (int n = 1; n <= 502; ++n) {
            receiver.messages.add(code(QString::number(n), QString::number(n)));
        }
        settle();
        const QList<ReceivedQrEntry> flooded = receiver.state().entries();
        QCOMPARE(flooded.size(), 500);
        // Rows 0 and 1 are the codes 502 and 501.
        for (const int row : {0, 1}) {
            QCOMPARE(flooded[row].status, ReceivedQrStatus::outputFailed);
            QCOMPARE(flooded[row].error, full);
        }
        QCOMPARE(flooded[2].id, QStringLiteral("500"));
        QCOMPARE(flooded[2].status, ReceivedQrStatus::pending);
        QCOMPARE(receiver.state().lastError(), full);

        // One finished output makes exactly one place: the next code is taken and the one after it
        // is refused again.
        receiver.service->heldOutputs[0].complete(true);
        settle();
        receiver.receive(code("after", "after"));
        QCOMPARE(receiver.state().entries().front().status, ReceivedQrStatus::pending);
        // A code that was taken clears the banner left by the refused ones.
        QCOMPARE(receiver.state().lastError(), std::nullopt);
        receiver.receive(code("over again", "over again"));
        QCOMPARE(receiver.state().entries().front().status, ReceivedQrStatus::outputFailed);

        // The size is read anew on each pass, because completing one output starts the next and
        // appends its item to the list.
        for (std::size_t held = 1; held < receiver.service->heldOutputs.size(); ++held) {
            receiver.service->heldOutputs[held].complete(true);
            settle();
        }
        // The 500 codes of the flood that were taken and "after"; the refused ones never reach the
        // service.
        QCOMPARE(receiver.service->outputs.size(), std::size_t(501));
        QCOMPARE(receiver.service->outputs.back().code, QStringLiteral("after"));
        QVERIFY(!receiver.service->codesOutput().contains(QStringLiteral("501")));
        QCOMPARE(receiver.service->mostRunningAtOnce, 1);
    }

    // Message ids come from senders: a repeated one must not carry one output's result to
    // another row.
    void eachResultMarksOnlyItsOwnRowThoughIdsRepeat()
    {
        Receiver receiver;
        receiver.store->setText(modeKey, QStringLiteral("keyboard"));
        receiver.service->holdOutputs = true;
        receiver.start();
        receiver.messages.add(code("same", "A"));
        receiver.messages.add(code("same", "B"));
        settle();

        // Fails the output of A, the older row. Looking the row up by id could find B instead,
        // since both are called "same".
        receiver.service->heldOutputs[0].fail(PlatformError(QStringLiteral("keys refused")));
        settle();
        // Points into the list of the current state and is not used after the next output ends,
        // since a new state may bring a new list.
        const ReceivedQrEntry *first = &receiver.state().entries()[1];
        QCOMPARE(first->qrCode, QStringLiteral("A"));
        QCOMPARE(first->status, ReceivedQrStatus::outputFailed);
        QVERIFY(first->error->startsWith(QStringLiteral("Не удалось вывести QR-код: ")));
        QCOMPARE(receiver.state().entries()[0].status, ReceivedQrStatus::pending);

        receiver.service->heldOutputs[1].complete(true);
        settle();
        QCOMPARE(receiver.state().entries()[0].status, ReceivedQrStatus::outputCompleted);
        QCOMPARE(receiver.state().entries()[0].error, std::nullopt);
        // The later success of B must leave the failure of A as it was.
        QCOMPARE(receiver.state().entries()[1].status, ReceivedQrStatus::outputFailed);
    }

    void clearedTableStillRunsQueuedOutputs()
    {
        Receiver receiver;
        receiver.store->setText(modeKey, QStringLiteral("keyboard"));
        receiver.service->holdOutputs = true;
        ReceiverOutputNotifier &notifier = receiver.start();
        receiver.messages.add(code("m1", "A"));
        receiver.messages.add(code("m2", "B"));
        settle();
        // At this point A is running and B is queued. Clearing removes the rows but does not call
        // the outputs back.
        notifier.clearEntries();
        QVERIFY(receiver.state().entries().isEmpty());

        receiver.service->heldOutputs[0].fail(StateError(QStringLiteral("x")));
        settle();
        // With its row gone, a failure can still be seen in the banner.
        QCOMPARE(receiver.state().lastError(), QStringLiteral("Не удалось вывести QR-код: Bad state: x"));
        QVERIFY(receiver.state().entries().isEmpty());
        receiver.service->heldOutputs[1].complete(true);
        settle();
        QCOMPARE(receiver.service->codesOutput(), QStringList({"A", "B"}));
        // A late result must not bring a cleared row back.
        QVERIFY(receiver.state().entries().isEmpty());

        notifier.clearError();
        QCOMPARE(receiver.state().lastError(), std::nullopt);
    }

    void serialPortWithoutAPort()
    {
        Receiver receiver;
        receiver.service->ports = {"COM1"};
        ReceiverOutputNotifier &notifier = receiver.start();
        // The mode is taken and saved even without a port, and the message asks for one. Refusing
        // it would leave the user unable to choose the mode first.
        notifier.selectMode(ReceiverOutputMode::serialPort);
        QCOMPARE(receiver.state().mode(), ReceiverOutputMode::serialPort);
        QCOMPARE(receiver.state().lastError(), QStringLiteral("Выберите последовательный порт"));
        QCOMPARE(receiver.store->text(modeKey), QStringLiteral("serialPort"));

        receiver.messages.add(code("m1", "A"));
        QCoreApplication::processEvents(); // delivered; its output waits for a later turn
        QCOMPARE(receiver.state().entries().front().status, ReceivedQrStatus::pending);
        settle();
        QCOMPARE(receiver.state().entries().front().status, ReceivedQrStatus::outputFailed);
        QCOMPARE(receiver.state().entries().front().error, noPort);
        QCOMPARE(receiver.state().lastError(), noPort);
        // The missing port is noticed before the service is called, so the row fails without any
        // output having been tried.
        QVERIFY(receiver.service->outputs.empty());

        // With a port selected, choosing the mode again leaves no message behind.
        notifier.selectSerialPort(QStringLiteral("COM1"));
        notifier.selectMode(ReceiverOutputMode::serialPort);
        QCOMPARE(receiver.state().lastError(), std::nullopt);
    }

    void unsupportedPlatformKeepsModeNone()
    {
        Receiver receiver(DevicePlatform::Other);
        ReceiverOutputNotifier &notifier = receiver.start();
        notifier.selectMode(ReceiverOutputMode::keyboard);
        notifier.refreshSerialPorts();
        QCOMPARE(receiver.state().mode(), ReceiverOutputMode::none);
        // The refused choice is not saved either, so nothing of it comes back at a later start.
        QCOMPARE(receiver.store->text(modeKey), std::nullopt);
        QCOMPARE(receiver.service->listings, 0);
    }

    void selectSerialPort_data()
    {
        // The argument passed, the selection and the saved name expected afterwards, and whether
        // the earlier error message is gone.
        QTest::addColumn<std::optional<QString>>("argument");
        QTest::addColumn<std::optional<QString>>("selected");
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<bool>("errorCleared");
        const std::optional<QString> none;
        QTest::newRow("listed name in spaces") << std::optional<QString>(" COM2\n") << std::optional<QString>("COM2")
                                               << std::optional<QString>("COM2") << true;
        // COM9 is not in the list, so the selection, the saved port and even the error message
        // stay as they were.
        QTest::newRow("unknown name changes nothing")
            << std::optional<QString>("COM9") << std::optional<QString>("COM1") << std::optional<QString>("COM1") << false;
        QTest::newRow("none clears") << none << none << none << true;
        QTest::newRow("blank clears") << std::optional<QString>("  ") << none << none << true;
    }

    void selectSerialPort()
    {
        QFETCH(std::optional<QString>, argument);
        QFETCH(std::optional<QString>, selected);
        QFETCH(std::optional<QString>, stored);
        QFETCH(bool, errorCleared);
        Receiver receiver;
        receiver.store->setText(modeKey, QStringLiteral("serialPort"));
        receiver.store->setText(portKey, QStringLiteral("COM1"));
        receiver.service->ports = {"COM1", "COM2"};
        ReceiverOutputNotifier &notifier = receiver.start();
        // A message without a payload puts up an error, so that the case can tell whether the call
        // clears it.
        receiver.receive(message("bad", std::nullopt));

        notifier.selectSerialPort(argument);
        QCOMPARE(receiver.state().selectedSerialPort(), selected);
        // Clearing the port leaves serial mode on; codes that arrive then fail for want of a port.
        QCOMPARE(receiver.state().mode(), ReceiverOutputMode::serialPort);
        QCOMPARE(receiver.store->text(portKey), stored);
        QCOMPARE(receiver.state().lastError().has_value(), !errorCleared);
    }

    void refreshSerialPorts_data()
    {
        QTest::addColumn<QString>("savedMode");
        QTest::addColumn<std::optional<QString>>("savedPort");
        QTest::addColumn<QStringList>("newPorts");
        QTest::addColumn<ReceiverOutputMode>("mode");
        QTest::addColumn<std::optional<QString>>("port");
        QTest::addColumn<std::optional<QString>>("storedMode");
        QTest::addColumn<std::optional<QString>>("storedPort");
        const std::optional<QString> none;
        // Expected where the refresh must not write: the marker put into the preferences after the
        // start has to survive. An empty optional means the key was removed.
        const std::optional<QString> untouched("untouched");
        // The mode falls back to none together with its port, and unlike at the restore both
        // changes are saved.
        QTest::newRow("selected port vanished in serial mode")
            << "serialPort" << std::optional<QString>("COM2") << QStringList{"COM1"} << ReceiverOutputMode::none << none
            << std::optional<QString>("none") << none;
        QTest::newRow("serial mode keeps its port and is not written")
            << "serialPort" << std::optional<QString>("COM2") << QStringList{"COM2", "COM5"}
            << ReceiverOutputMode::serialPort << std::optional<QString>("COM2") << untouched << untouched;
        // The marker in the mode is overwritten with "keyboard", and the one in the port is
        // removed because no port is selected.
        QTest::newRow("keyboard without a port is written again")
            << "keyboard" << none << QStringList{"COM1", "COM5"} << ReceiverOutputMode::keyboard << none
            << std::optional<QString>("keyboard") << none;
        QTest::newRow("keyboard keeps a port still present")
            << "keyboard" << std::optional<QString>("COM1") << QStringList{"COM1"} << ReceiverOutputMode::keyboard
            << std::optional<QString>("COM1") << std::optional<QString>("keyboard") << untouched;
    }

    void refreshSerialPorts()
    {
        QFETCH(QString, savedMode);
        QFETCH(std::optional<QString>, savedPort);
        QFETCH(QStringList, newPorts);
        QFETCH(ReceiverOutputMode, mode);
        QFETCH(std::optional<QString>, port);
        QFETCH(std::optional<QString>, storedMode);
        QFETCH(std::optional<QString>, storedPort);
        Receiver receiver;
        receiver.store->setText(modeKey, savedMode);
        if (savedPort) {
            receiver.store->setText(portKey, *savedPort);
        }
        receiver.service->ports = {"COM1", "COM2"};
        // The restore has to read the real values first, so the markers go in after the start.
        ReceiverOutputNotifier &notifier = receiver.start();
        // Marks what the refresh leaves alone.
        receiver.store->setText(modeKey, QStringLiteral("untouched"));
        receiver.store->setText(portKey, QStringLiteral("untouched"));
        // Puts up an error, so that the start of the refresh can be seen to clear it.
        receiver.receive(message("bad", std::nullopt));
        receiver.service->ports = newPorts;
        // Holds the listing, so that the refreshing state can be seen and a second call falls into
        // it.
        receiver.service->listingGate.emplace();

        notifier.refreshSerialPorts();
        QVERIFY(receiver.state().isRefreshingPorts());
        QCOMPARE(receiver.state().lastError(), std::nullopt);
        notifier.refreshSerialPorts(); // ignored while one runs
        receiver.service->listingGate->complete(true);
        settle();

        QCOMPARE(receiver.service->listings, 2); // the restore's and one refresh
        QVERIFY(!receiver.state().isRefreshingPorts());
        QCOMPARE(receiver.state().availableSerialPorts(), newPorts);
        QCOMPARE(receiver.state().mode(), mode);
        QCOMPARE(receiver.state().selectedSerialPort(), port);
        QCOMPARE(receiver.store->text(modeKey), storedMode);
        QCOMPARE(receiver.store->text(portKey), storedPort);
    }

    void failedRefreshKeepsTheListAndSelection()
    {
        Receiver receiver;
        receiver.store->setText(modeKey, QStringLiteral("serialPort"));
        receiver.store->setText(portKey, QStringLiteral("COM2"));
        receiver.service->ports = {"COM1", "COM2"};
        ReceiverOutputNotifier &notifier = receiver.start();
        // Set after the start, so that the restore succeeds and just the refresh fails.
        receiver.service->listingFailure = std::make_exception_ptr(FormatError(QStringLiteral("port number too long")));

        notifier.refreshSerialPorts();
        settle();
        const ReceiverOutputState &state = receiver.state();
        QVERIFY(!state.isRefreshingPorts());
        // A FormatError from the port listing keeps its type's name, unlike one from an output,
        // which is shown as the message alone.
        QCOMPARE(state.lastError(), QStringLiteral("Не удалось обновить список портов: Format error: port number too long"));
        QCOMPARE(state.availableSerialPorts(), QStringList({"COM1", "COM2"}));
        QCOMPARE(state.selectedSerialPort(), QStringLiteral("COM2"));
        // A failed listing says nothing about which ports exist, so the selected port and its mode
        // must not be dropped.
        QCOMPARE(state.mode(), ReceiverOutputMode::serialPort);
    }

    void nothingChangesAfterDisposal()
    {
        // A restore still waiting for the port list.
        {
            Receiver receiver;
            receiver.service->listingGate.emplace();
            // Keeps hold of the notifier beyond the disposal of the container, so that its last
            // state can still be read.
            const auto notifier = receiver.container.read(receiverOutputProvider);
            settle();
            receiver.container.dispose();
            receiver.service->listingGate->complete(true);
            settle();
            // The listing ends after the disposal, and its result must no longer reach the state.
            QVERIFY(notifier->state().isLoadingSettings());
        }
        // An output running and another queued: both still run, neither is recorded.
        Receiver receiver;
        receiver.store->setText(modeKey, QStringLiteral("keyboard"));
        receiver.service->holdOutputs = true;
        const auto notifier = receiver.container.read(receiverOutputProvider);
        settle();
        receiver.messages.add(code("m1", "A"));
        receiver.messages.add(code("m2", "B"));
        settle();
        // One output is with the service and one is queued. The code added after this line finds
        // nobody listening and leaves no row.
        receiver.container.dispose();
        receiver.messages.add(code("m3", "C"));
        receiver.service->heldOutputs[0].fail(StateError(QStringLiteral("x")));
        // The end of the first output starts the second, which is why heldOutputs[1] exists on the
        // next line.
        settle();
        receiver.service->heldOutputs[1].complete(true);
        settle();
        QCOMPARE(receiver.service->codesOutput(), QStringList({"A", "B"}));
        QCOMPARE(notifier->state().entries().size(), 2);
        for (const ReceivedQrEntry &entry : notifier->state().entries()) {
            // Both rows stay as they were at the moment of disposal, whatever their outputs came
            // to.
            QCOMPARE(entry.status, ReceivedQrStatus::pending);
        }
        // The failure of the first output puts up no banner either.
        QCOMPARE(notifier->state().lastError(), std::nullopt);
    }

    // The desktop's permission is asked for once, when keyboard mode is restored or chosen, and
    // again only when the user asks; its dialog is followed until answered.
    void keyboardAccess_data()
    {
        // Each item of "questions" is one call to the service: true asks the desktop for
        // permission, false just looks at what is allowed now.
        QTest::addColumn<QString>("savedMode");
        QTest::addColumn<bool>("chooseKeyboard");
        QTest::addColumn<std::vector<bool>>("questions");

        QTest::newRow("keyboard mode restored: asks once") << "keyboard" << false << std::vector<bool>{true};
        QTest::newRow("other mode: only looks") << "none" << false << std::vector<bool>{false};
        QTest::newRow("keyboard chosen: asks then") << "none" << true << std::vector<bool>{false, true};
        // The restore has already asked, so choosing the same mode again adds no question.
        QTest::newRow("keyboard chosen again: no second ask") << "keyboard" << true << std::vector<bool>{true};
    }
    void keyboardAccess()
    {
        QFETCH(QString, savedMode);
        QFETCH(bool, chooseKeyboard);
        QFETCH(std::vector<bool>, questions);
        Receiver receiver;
        receiver.store->setText(modeKey, savedMode);
        // Started and settled before the access provider is first read, so that it finds the
        // restored mode and not the one from before the restore.
        receiver.start();
        const auto access = receiver.container.read(keyboardAccessProvider);
        settle();
        if (chooseKeyboard) {
            receiver.notifier().selectMode(ReceiverOutputMode::keyboard);
            settle();
        }
        QCOMPARE(receiver.service->accessQuestions, questions);
        // The fake's default answer needs no dialog, so the state carries its note and offers no
        // second ask.
        QCOMPARE(access->state().access.note, FakeOutputService::x11Note);
        QVERIFY(!access->state().canAskAgain());
    }

    void keyboardAccessFollowsTheDialogAndAsksAgainOnlyWhenTold()
    {
        Receiver receiver;
        receiver.store->setText(modeKey, QStringLiteral("keyboard"));
        const KeyboardAccess asking{"Wayland", KeyboardAccess::State::Asking, "ответьте в окне"};
        const KeyboardAccess refused{"Wayland", KeyboardAccess::State::Refused, "отклонено"};
        // One answer for each question in turn: the dialog is open twice, then refused.
        receiver.service->accessAnswers = {asking, asking, refused};
        receiver.start();
        const auto access = receiver.container.read(keyboardAccessProvider);
        // Following the dialog takes real time between questions, so this waits with a limit
        // instead of calling settle().
        QTRY_COMPARE_WITH_TIMEOUT(access->state().access.state, KeyboardAccess::State::Refused, 10000);
        // Just the first question may open a dialog; the two that follow look for its answer, or
        // the user would see a new dialog each time.
        QCOMPARE(receiver.service->accessQuestions, (std::vector<bool>{true, false, false}));
        // After a refusal nothing more is asked by itself, so the user is offered a way to ask
        // again.
        QVERIFY(access->state().canAskAgain());
        QCOMPARE(access->state().access.problem, QStringLiteral("отклонено"));

        receiver.service->accessAnswers = {KeyboardAccess{"Wayland", KeyboardAccess::State::Ready, {}}};
        access->askAgain();
        settle();
        // Asking again is a real question once more, which adds the second true.
        QCOMPARE(receiver.service->accessQuestions, (std::vector<bool>{true, false, false, true}));
        QCOMPARE(access->state().access.state, KeyboardAccess::State::Ready);
        QVERIFY(!access->state().canAskAgain());
    }

    void copyWithTellsNotGivenFromNone()
    {
        // A field named in the argument is set and one left out keeps its value, so the argument
        // has to tell "not given" from "given as none".
        const ReceiverOutputState state = ReceiverOutputState::initial(true).copyWith(
            {.selectedSerialPort = QStringLiteral("COM1"), .lastError = QStringLiteral("e")});
        const ReceiverOutputState kept = state.copyWith({.mode = ReceiverOutputMode::keyboard});
        QCOMPARE(kept.selectedSerialPort(), QStringLiteral("COM1"));
        QCOMPARE(kept.lastError(), QStringLiteral("e"));
        QVERIFY(kept.isSupported());
        // Both fields are given as none here, which must clear them, while the copy above kept
        // them by not naming them.
        const ReceiverOutputState cleared = state.copyWith({.selectedSerialPort = std::nullopt, .lastError = std::nullopt});
        QCOMPARE(cleared.selectedSerialPort(), std::nullopt);
        QCOMPARE(cleared.lastError(), std::nullopt);
    }
};

// A console application is enough: the cases need an event loop but no window, so they run without
// a display.
QTEST_GUILESS_MAIN(ReceiverOutputProviderTest)
#include "receiver_output_provider_test.moc"
