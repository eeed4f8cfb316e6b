/*
 * Restores the table first and the preferences second, and only then lets the messages that
 * arrived meanwhile through, so they meet the restored mode. The select methods publish the new
 * state before writing the store, so a choice holds for this run even if the write throws.
 * Restoring and refreshing both check the chosen port against a fresh port list and give up serial
 * mode when the port is gone. The notifier can be destroyed or disposed during a co_await, so both
 * coroutines check for that before publishing again.
 */
#include "features/receiver/receiver_output_provider.h"

#include "core/errors.h"
#include "core/logging.h"
#include "core/platform/preference_store.h"
#include "core/text.h"

// The receiver's settings: the output mode, the serial port, the key after each code and how
// GS is typed, restored at start and written through on every change.
namespace zantrel::receiver {

namespace {

// Saved settings are found only by these exact keys; a changed key makes the next start fall back
// to the default.
const QString modeKey = QStringLiteral("receiver_output_mode");
const QString portKey = QStringLiteral("receiver_serial_port");
const QString keyAfterCodeKey = QStringLiteral("receiver_key_after_code");
const QString groupSeparatorKey = QStringLiteral("receiver_group_separator");
const QString groupSeparatorTextKey = QStringLiteral("receiver_group_separator_text");

// A missing or unknown typing name gives key. The text passes the same usableGroupSeparatorText as
// a new choice, so restored and chosen separators have the same form.
GroupSeparator savedGroupSeparator(const platform::PreferenceStore &store)
{
    return {.typing = groupSeparatorTypingFromName(store.text(groupSeparatorKey).value_or(QString()))
                          .value_or(GroupSeparatorTyping::key),
            .text = usableGroupSeparatorText(store.text(groupSeparatorTextKey).value_or(QString()))};
}

} // namespace

QCoro::Task<> ReceiverOutputNotifier::restoreSettings()
{
    // Must be made before the first co_await, as this may no longer be valid after it.
    const QPointer<ReceiverOutputNotifier> self(this);
    // A problem with the table is held as text until the settings are done, because publishing
    // them clears lastError.
    const std::optional<QString> historyProblem = co_await restoreEntries();
    if (!self || m_isDisposed) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        const std::shared_ptr<platform::PreferenceStore> store = m_container.read(platform::preferenceStoreProvider);
        QStringList ports;
        // Without support the list stays empty, so the checks below drop any saved port.
        if (state().isSupported()) {
            ports = co_await m_outputService->getAvailableSerialPorts();
            if (!self) {
                co_return;
            }
        }
        std::optional<QString> savedPort = store->text(portKey);
        if (savedPort) {
            savedPort = trimmed(*savedPort);
        }
        // Only the state loses the port; nothing is written here. With "COM3" saved and only
        // "COM1" present, this run starts with no port and serial mode becomes none, yet the store
        // still holds both choices for a later start.
        if (savedPort && !ports.contains(*savedPort)) {
            savedPort.reset();
        }
        ReceiverOutputMode mode = modeFromName(store->text(modeKey).value_or(QString())).value_or(ReceiverOutputMode::none);
        if (!state().isSupported() || (mode == ReceiverOutputMode::serialPort && !savedPort)) {
            mode = ReceiverOutputMode::none;
        }
        const KeyAfterCode keyAfter =
            keyAfterCodeFromName(store->text(keyAfterCodeKey).value_or(QString())).value_or(KeyAfterCode::none);
        if (m_isDisposed) {
            co_return;
        }
        // One change for all fields, so listeners never see serial mode without its port.
        setState(state().copyWith({.mode = mode,
                                   .keyAfterCode = keyAfter,
                                   .groupSeparator = savedGroupSeparator(*store),
                                   .isLoadingSettings = false,
                                   .availableSerialPorts = ports,
                                   .selectedSerialPort = savedPort,
                                   .lastError = std::nullopt}));
    } catch (...) {
        // Only kept here: reporting it touches the notifier, which must first be known to exist.
        failure = std::current_exception();
    }
    if (failure) {
        if (!self || m_isDisposed) {
            co_return;
        }
        const QString text = QStringLiteral("Не удалось загрузить настройки приёмника: %1").arg(failureText(failure));
        qCWarning(receiverLog).noquote() << text;
        // Loading ends on failure too, with mode and port left as they were, so the waiting
        // messages are still processed.
        setState(state().copyWith({.isLoadingSettings = false, .lastError = text}));
    }
    // An error from the settings takes precedence over one from the table.
    if (historyProblem && !state().lastError()) {
        setState(state().copyWith({.lastError = historyProblem}));
    }
    processMessagesReceivedWhileLoading();
}

// Turning output off is accepted even without support; any other mode is then ignored.
void ReceiverOutputNotifier::selectMode(ReceiverOutputMode mode)
{
    if (mode != ReceiverOutputMode::none && !state().isSupported()) {
        return;
    }
    // Starts as a given nullopt, which clears the old error; a default-constructed Clearable would
    // keep it.
    Clearable<QString> error = std::nullopt;
    // The mode is still selected and saved, with the message asking for a port.
    if (mode == ReceiverOutputMode::serialPort && !state().selectedSerialPort()) {
        error = QStringLiteral("Выберите последовательный порт");
    }
    setState(state().copyWith({.mode = mode, .lastError = error}));
    m_container.read(platform::preferenceStoreProvider)->setText(modeKey, modeName(mode));
}

void ReceiverOutputNotifier::selectKeyAfterCode(KeyAfterCode key)
{
    setState(state().copyWith({.keyAfterCode = key}));
    m_container.read(platform::preferenceStoreProvider)->setText(keyAfterCodeKey, keyAfterCodeName(key));
}

void ReceiverOutputNotifier::selectGroupSeparator(const GroupSeparator &separator)
{
    // The same adjusted text is published and stored, so a restart shows what was shown before.
    const GroupSeparator usable{separator.typing, usableGroupSeparatorText(separator.text)};
    setState(state().copyWith({.groupSeparator = usable}));
    const std::shared_ptr<platform::PreferenceStore> store = m_container.read(platform::preferenceStoreProvider);
    store->setText(groupSeparatorKey, groupSeparatorTypingName(usable.typing));
    store->setText(groupSeparatorTextKey, usable.text);
}

// Blank text counts as no port and clears the selection. Otherwise the trimmed name must be in the
// current list, so " COM1 " selects "COM1", and an unlisted name changes neither state nor store.
void ReceiverOutputNotifier::selectSerialPort(const std::optional<QString> &portName)
{
    std::optional<QString> port;
    if (portName && !trimmed(*portName).isEmpty()) {
        port = trimmed(*portName);
    }
    if (port && !state().availableSerialPorts().contains(*port)) {
        return;
    }
    setState(state().copyWith({.selectedSerialPort = port, .lastError = std::nullopt}));
    const std::shared_ptr<platform::PreferenceStore> store = m_container.read(platform::preferenceStoreProvider);
    if (port) {
        store->setText(portKey, *port);
    } else {
        store->remove(portKey);
    }
}

QCoro::Task<> ReceiverOutputNotifier::refreshSerialPorts()
{
    if (!state().isSupported() || state().isRefreshingPorts()) {
        co_return;
    }
    // Set before the co_await, so a second call during the wait returns at the check above.
    setState(state().copyWith({.isRefreshingPorts = true, .lastError = std::nullopt}));
    const QPointer<ReceiverOutputNotifier> self(this);
    std::exception_ptr failure;
    try {
        const QStringList ports = co_await m_outputService->getAvailableSerialPorts();
        if (!self || m_isDisposed) {
            co_return;
        }
        // Read after the wait, so a port or mode chosen meanwhile is the one that counts.
        std::optional<QString> selection = state().selectedSerialPort();
        if (selection && !ports.contains(*selection)) {
            selection.reset();
        }
        ReceiverOutputMode mode = state().mode();
        if (mode == ReceiverOutputMode::serialPort && !selection) {
            mode = ReceiverOutputMode::none;
        }
        setState(state().copyWith(
            {.mode = mode, .isRefreshingPorts = false, .availableSerialPorts = ports, .selectedSerialPort = selection}));
        const std::shared_ptr<platform::PreferenceStore> store = m_container.read(platform::preferenceStoreProvider);
        // Unlike restoring, a refresh also forgets the vanished port in the store. If "COM3" was
        // selected in serial mode and the new list has only "COM1", the port key is removed and
        // the mode is saved as "none".
        if (!selection) {
            store->remove(portKey);
        }
        if (mode != ReceiverOutputMode::serialPort) {
            store->setText(modeKey, modeName(mode));
        }
    } catch (...) {
        // Also reached when the store throws, by which time the new list is already published.
        failure = std::current_exception();
    }
    if (!failure || !self || m_isDisposed) {
        co_return;
    }
    const QString text = QStringLiteral("Не удалось обновить список портов: %1").arg(failureText(failure));
    qCWarning(receiverLog).noquote() << text;
    // The flag must drop here as well, or every later refresh would return at once.
    setState(state().copyWith({.isRefreshingPorts = false, .lastError = text}));
}

} // namespace zantrel::receiver
