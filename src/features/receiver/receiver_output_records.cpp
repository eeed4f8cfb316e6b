/*
 * Maps the output mode and row status to and from their stored text, and builds each new published
 * state as a changed copy of an older one. Both directions of a mapping read the same table, so a
 * name written by one is found by the other. The state an existing holder has is never altered by
 * copyWith.
 */
#include "features/receiver/receiver_output_records.h"

#include "features/receiver/persisted_names.h"

namespace zantrel::receiver {

namespace {

// A text changed here no longer matches what was saved under the old one: modeFromName then
// returns nothing, and restoreSettings falls back to none.
const PersistedNames<ReceiverOutputMode, 3> modeNames{{
    {ReceiverOutputMode::none, "none"},
    {ReceiverOutputMode::keyboard, "keyboard"},
    {ReceiverOutputMode::serialPort, "serialPort"},
}};

const PersistedNames<ReceivedQrStatus, 4> statusNames{{
    {ReceivedQrStatus::pending, "pending"},
    {ReceivedQrStatus::received, "received"},
    {ReceivedQrStatus::outputCompleted, "outputCompleted"},
    {ReceivedQrStatus::outputFailed, "outputFailed"},
}};

} // namespace

QString modeName(ReceiverOutputMode mode)
{
    return persistedName(modeNames, mode);
}

std::optional<ReceiverOutputMode> modeFromName(const QString &name)
{
    return valueOfPersistedName(modeNames, name);
}

QString statusName(ReceivedQrStatus status)
{
    return persistedName(statusNames, status);
}

std::optional<ReceivedQrStatus> statusFromName(const QString &name)
{
    return valueOfPersistedName(statusNames, name);
}

// Leaves out status and error, which change as the output settles. A pending row and its
// outputCompleted successor are the same arrival, though operator== tells them apart.
bool ReceivedQrEntry::isSameArrival(const ReceivedQrEntry &other) const
{
    return key == other.key && id == other.id && from == other.from && qrCode == other.qrCode && receivedAt == other.receivedAt
        && mode == other.mode;
}

// Loading is already on through the member default, and restoreSettings turns it off.
ReceiverOutputState ReceiverOutputState::initial(bool isSupported)
{
    ReceiverOutputState state;
    state.m_isSupported = isSupported;
    return state;
}

ReceiverOutputState ReceiverOutputState::copyWith(const ReceiverOutputChanges &changes) const
{
    // Starting from a full copy carries m_isSupported over, for which the changes have no field.
    ReceiverOutputState copy = *this;
    copy.m_mode = changes.mode.value_or(m_mode);
    copy.m_keyAfterCode = changes.keyAfterCode.value_or(m_keyAfterCode);
    copy.m_groupSeparator = changes.groupSeparator.value_or(m_groupSeparator);
    copy.m_isOutputPaused = changes.isOutputPaused.value_or(m_isOutputPaused);
    copy.m_isLoadingSettings = changes.isLoadingSettings.value_or(m_isLoadingSettings);
    copy.m_isRefreshingPorts = changes.isRefreshingPorts.value_or(m_isRefreshingPorts);
    // A given empty list empties the ports; only a missing one keeps the old.
    if (changes.availableSerialPorts) {
        copy.m_availableSerialPorts = *changes.availableSerialPorts;
    }
    copy.m_selectedSerialPort = changes.selectedSerialPort.applyTo(m_selectedSerialPort);
    if (changes.entries) {
        copy.m_entries = *changes.entries;
    }
    // With the error "x" in place, {.mode = keyboard} keeps it and {.lastError = std::nullopt}
    // clears it.
    copy.m_lastError = changes.lastError.applyTo(m_lastError);
    return copy;
}

} // namespace zantrel::receiver
