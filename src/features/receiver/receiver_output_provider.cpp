/*
 * Turns relay messages into rows of the received codes table and sends their codes to the chosen
 * output. A message is held while the settings load, then becomes a row with its own key and, if
 * an output is chosen and the code is not refused, a task on m_outputChain. When its turn comes,
 * the task writes or types the code, then updates and saves the row and publishes the result for
 * the sender. m_isDisposed keeps late work from changing the state after the provider is gone.
 */
#include "features/receiver/receiver_output_provider.h"

#include "core/errors.h"
#include "core/logging.h"
#include "core/platform/keyboard_output.h"
#include "core/providers/connection_provider.h"
#include "core/providers/device_platform_provider.h"
#include "core/wire/code_payload.h"
#include "core/wire/protocol.h"
#include "features/receiver/outputs/own_window_focus.h"

#include <algorithm>
#include <chrono>

namespace zantrel::receiver {

namespace {

// A flood of codes must not turn into hours of typing: beyond as many as the table shows,
// new codes are not queued.
constexpr qsizetype maxPendingOutputs = maxEntries;

bool supportsOutput(DevicePlatform platform)
{
    return platform == DevicePlatform::Windows || platform == DevicePlatform::Linux || platform == DevicePlatform::MacOS;
}

// The row's reason for any failed output. The keyboard's failures say their reason as their
// text (its cause's code went to the host's log), so they read like the ports' ones.
QString readableOutputError(const std::exception_ptr &failure)
{
    // Rethrowing gives the stored exception its type back. A FormatError's message is shown as it
    // stands, while other failures get an introduction that says what went wrong.
    try {
        std::rethrow_exception(failure);
    } catch (const FormatError &error) {
        return error.message();
    } catch (...) {
        return QStringLiteral("Не удалось вывести QR-код: %1").arg(failureText(std::current_exception()));
    }
}

// Used both for a code that arrives during a pause and for one whose turn comes during it.
const QString pausedText = QStringLiteral("Вывод приостановлен, код не выведен");

// The service is taken by reference across a suspension, so the caller must hold it until the task
// ends; sendToSelectedOutput does so with its shared pointer. Refusals are thrown, so they reach
// the row the same way as a failed output.
QCoro::Task<> runOutput(ReceiverOutputService &service, ReceiverOutputMode mode, KeyAfterCode keyAfter,
                        GroupSeparator separator, std::optional<QString> port, QString code, bool ownWindowFocused)
{
    switch (mode) {
    case ReceiverOutputMode::serialPort:
        if (!port) {
            throw FormatError(QStringLiteral("Не выбран последовательный порт"));
        }
        co_await service.writeToSerialPort(*port, code);
        break;
    case ReceiverOutputMode::keyboard:
        // Its Enter would press our own buttons, and the row would claim a code typed that was not.
        if (ownWindowFocused) {
            throw FormatError(QStringLiteral("Окно Zantrel в фокусе, код не введён: переключитесь на программу, в которую "
                                             "нужно вводить коды"));
        }
        // The separator setting applies to typed codes only; the serial port is given the code as
        // received.
        co_await service.emulateKeyboard(withGroupSeparatorTyped(code, separator), keyAfter);
        break;
    // processMessage queues nothing in this mode; the case completes the switch.
    case ReceiverOutputMode::none:
        break;
    }
}

} // namespace

ReceiverOutputNotifier::ReceiverOutputNotifier(state::Ref &ref)
    : Notifier(ReceiverOutputState::initial(supportsOutput(ref.watch(devicePlatformProvider))))
    , m_container(ref.container())
    , m_outputService(ref.watch(receiverOutputServiceProvider))
    , m_ownWindowFocused(ref.read(ownWindowFocusedProvider))
    , m_history(ref.watch(receivedHistoryProvider))
{
    m_subscription = ref.watch(receiverRelayMessagesProvider).listen([this](const wire::RelayMessage &message) {
        receiveMessage(message);
    });
    // The notifier is shared and can outlive its provider, so the flag tells work still running to
    // leave the state alone.
    ref.onDispose([this] {
        m_isDisposed = true;
        m_subscription.cancel();
    });
    // Runs after the holder is built, as the first thing its own event-loop turn does.
    postToEventLoop([self = QPointer<ReceiverOutputNotifier>(this)] {
        if (self) {
            self->restoreSettings();
        }
    });
}

// Loads the saved rows and returns a warning text if that fails, otherwise nothing. The notifier
// may be destroyed during the await, so the history is held in a local and self is checked before
// any member is used.
QCoro::Task<std::optional<QString>> ReceiverOutputNotifier::restoreEntries()
{
    const QPointer<ReceiverOutputNotifier> self(this);
    const std::shared_ptr<ReceivedHistory> history = m_history;
    QList<ReceivedQrEntry> entries;
    std::exception_ptr failure;
    try {
        entries = co_await history->load();
    } catch (...) {
        // Kept for later, because handling the failure touches members and must wait for the check
        // below.
        failure = std::current_exception();
    }
    if (!self || m_isDisposed) {
        co_return std::nullopt;
    }
    if (failure) {
        // Without a history, keep and clearEntries skip the storage, so the table goes on in
        // memory only.
        m_history.reset();
        const QString text = QStringLiteral("Таблица не сохранится после перезапуска: %1").arg(failureText(failure));
        qCWarning(receiverLog).noquote() << text;
        co_return text;
    }
    // Whatever was still waiting for its output when the last run ended is never output now.
    for (ReceivedQrEntry &entry : entries) {
        if (entry.status == ReceivedQrStatus::pending) {
            entry.status = ReceivedQrStatus::outputFailed;
            entry.error = QStringLiteral("Приложение было закрыто до вывода");
            keep(entry);
        }
        // New keys start above the restored ones: after saved keys 4 and 9 the next is at least
        // 10. updateEntry finds rows by key, so a repeated key could change the wrong row.
        m_nextKey = std::max(m_nextKey, entry.key + 1);
    }
    if (!entries.isEmpty()) {
        setState(state().copyWith({.entries = entries}));
    }
    co_return std::nullopt;
}

void ReceiverOutputNotifier::keep(const ReceivedQrEntry &entry)
{
    if (m_history) {
        m_history->save(entry);
    }
}

void ReceiverOutputNotifier::receiveMessage(const wire::RelayMessage &message)
{
    // Mode, port and pause are settings, so a message handled before they are loaded could go to
    // the wrong output.
    if (state().isLoadingSettings()) {
        m_messagesReceivedWhileLoading.push_back(message);
    } else {
        processMessage(message);
    }
}

void ReceiverOutputNotifier::processMessagesReceivedWhileLoading()
{
    // The list is emptied before its messages are handled, and they are handled in the order they
    // arrived.
    const std::vector<wire::RelayMessage> held = std::exchange(m_messagesReceivedWhileLoading, {});
    for (const wire::RelayMessage &message : held) {
        processMessage(message);
    }
}

void ReceiverOutputNotifier::processMessage(const wire::RelayMessage &message)
{
    // A receiver's answer about a code this copy sent: the sending screen's, not a row.
    if (wire::outputReportFromPayload(message.payload)) {
        return;
    }
    const std::optional<QString> code = wire::codeFromPayload(message.payload);
    if (!code) {
        setState(state().copyWith(
            {.lastError = QStringLiteral("Сообщение %1 не содержит непустое поле %2.%3")
                              .arg(message.id, QLatin1String(wire::protocol::payloadField), QLatin1String(wire::protocol::qrCodeField))}));
        return;
    }
    const ReceiverOutputMode mode = state().mode();
    const std::optional<QString> port = state().selectedSerialPort();
    std::optional<QString> refusal;
    ReceivedQrStatus status = mode == ReceiverOutputMode::none ? ReceivedQrStatus::received : ReceivedQrStatus::pending;
    const bool paused = mode != ReceiverOutputMode::none && state().isOutputPaused();
    if (paused) {
        refusal = pausedText;
    } else if (mode != ReceiverOutputMode::none && m_outputChain.pending() >= maxPendingOutputs) {
        refusal = QStringLiteral("Не удалось вывести QR-код: очередь вывода заполнена, %1 кодов ещё ждут вывода").arg(maxPendingOutputs);
    }
    if (refusal) {
        status = ReceivedQrStatus::outputFailed;
    }
    const ReceivedQrEntry entry{
        .id = message.id,
        .from = message.from,
        .qrCode = *code,
        .receivedAt = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()),
        .mode = mode,
        .status = status,
        .error = refusal,
        .key = m_nextKey++,
    };
    QList<ReceivedQrEntry> entries{entry};
    // The new row goes first and the tail is cut so that the table holds at most maxEntries rows.
    // A row cut here may still have its output queued; updateEntry then finds no row and does
    // nothing.
    entries.append(state().entries().first(std::min(state().entries().size(), maxEntries - 1)));
    setState(state().copyWith({.entries = entries, .lastError = refusal}));
    // Saved while still pending, so that a run that ends before the output leaves a row
    // restoreEntries can mark as failed.
    keep(entry);
    if (refusal) {
        // The user paused output: a notice for each code would only repeat it.
        if (!paused) {
            m_outputFailures.add({entry.qrCode, *refusal});
        }
        m_outputResults.add({entry.from, {entry.id, wire::OutputOutcome::failed, *refusal}});
    } else if (mode == ReceiverOutputMode::none) {
        m_outputResults.add({entry.from, {entry.id, wire::OutputOutcome::kept, {}}});
    } else {
        // The task takes copies of the mode, port, key and separator, so later changes to these
        // settings do not reach a code already queued. The QPointer lets it notice that the
        // notifier is gone.
        m_outputChain.enqueue([self = QPointer<ReceiverOutputNotifier>(this), service = m_outputService,
                               output = Output{entry.id, entry.from, entry.key, entry.qrCode, mode, state().keyAfterCode(),
                                               state().groupSeparator(), port}] {
            return sendToSelectedOutput(self, service, output);
        });
    }
}

// Works through self instead of this, since the notifier can be destroyed during the await, while
// its own shared pointer keeps the service alive. A failed output is caught here and becomes a row
// status, not an exception for the queue.
QCoro::Task<> ReceiverOutputNotifier::sendToSelectedOutput(QPointer<ReceiverOutputNotifier> self,
                                                           std::shared_ptr<ReceiverOutputService> service, Output output)
{
    std::exception_ptr failure;
    // The pause, like the focus below, is looked at as the code's turn comes, not when it arrived.
    const bool paused = self && self->state().isOutputPaused();
    try {
        if (paused) {
            throw FormatError(pausedText);
        }
        const bool ownWindowFocused = self && self->m_ownWindowFocused();
        co_await runOutput(*service, output.mode, output.keyAfter, output.groupSeparator, output.port, output.code,
                           ownWindowFocused);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (!failure) {
        self->updateEntry(output.entryKey, ReceivedQrStatus::outputCompleted, std::nullopt);
        // Codes are not queued in the mode without output, so anything but the keyboard was a
        // serial write.
        const auto outcome = output.mode == ReceiverOutputMode::keyboard ? wire::OutputOutcome::typed : wire::OutputOutcome::written;
        self->m_outputResults.add({output.from, {output.entryId, outcome, {}}});
        co_return;
    }
    const QString text = readableOutputError(failure);
    qCWarning(receiverLog).noquote() << "output of entry" << output.entryId << "failed:" << text;
    self->updateEntry(output.entryKey, ReceivedQrStatus::outputFailed, text);
    if (!self->m_isDisposed) {
        self->setState(self->state().copyWith({.lastError = text}));
        if (!paused) {
            self->m_outputFailures.add({output.code, text});
        }
        self->m_outputResults.add({output.from, {output.entryId, wire::OutputOutcome::failed, text}});
    }
}

// Looks the row up by key, because new rows shift positions and the id comes from the message,
// with nothing here making it unique.
void ReceiverOutputNotifier::updateEntry(qint64 key, ReceivedQrStatus status, const std::optional<QString> &error)
{
    if (m_isDisposed) {
        return;
    }
    QList<ReceivedQrEntry> entries = state().entries();
    const auto found = std::find_if(entries.begin(), entries.end(), [key](const ReceivedQrEntry &entry) { return entry.key == key; });
    if (found == entries.end()) {
        // The row was cleared or pushed out by newer ones, and a late result must not save it to
        // the history again.
        return;
    }
    found->status = status;
    found->error = error;
    setState(state().copyWith({.entries = entries}));
    keep(*found);
}

void ReceiverOutputNotifier::setOutputPaused(bool paused)
{
    // Queued codes stay queued: each checks this flag as its turn comes, so a pause lifted before
    // then lets it through. An output already under way is not stopped.
    setState(state().copyWith({.isOutputPaused = paused}));
}

void ReceiverOutputNotifier::clearEntries()
{
    // Outputs already queued still run after this, but their results find no row to update.
    setState(state().copyWith({.entries = QList<ReceivedQrEntry>(), .lastError = std::nullopt}));
    if (m_history) {
        m_history->clear();
    }
}

void ReceiverOutputNotifier::clearError()
{
    setState(state().copyWith({.lastError = std::nullopt}));
}

const state::Provider<std::shared_ptr<ReceiverOutputNotifier>> receiverOutputProvider(
    "receiverOutput", [](state::Ref &ref) { return std::make_shared<ReceiverOutputNotifier>(ref); });

const state::Provider<std::shared_ptr<ReceiverOutputService>> receiverOutputServiceProvider(
    "receiverOutputService", [](state::Ref &ref) {
        std::shared_ptr<ReceiverOutputService> service = createReceiverOutputService(ref.watch(platform::keyboardOutputProvider));
        // The callback shares ownership, so the service still exists for dispose when other
        // holders have let go.
        ref.onDispose([service] { service->dispose(); });
        return service;
    });

const state::Provider<state::Stream<wire::RelayMessage>> receiverRelayMessagesProvider(
    "receiverRelayMessages", [](state::Ref &ref) { return ref.watch(connectionProvider)->messages(); });

} // namespace zantrel::receiver
