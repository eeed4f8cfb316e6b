#include "features/receiver/receiver_output_records.h"

#include <array>
#include <utility>

namespace zantrel::receiver {

namespace {

const std::array<std::pair<ReceiverOutputMode, const char *>, 3> modeNames{{
    {ReceiverOutputMode::none, "none"},
    {ReceiverOutputMode::keyboard, "keyboard"},
    {ReceiverOutputMode::serialPort, "serialPort"},
}};

const std::array<std::pair<ReceivedQrStatus, const char *>, 4> statusNames{{
    {ReceivedQrStatus::pending, "pending"},
    {ReceivedQrStatus::received, "received"},
    {ReceivedQrStatus::outputCompleted, "outputCompleted"},
    {ReceivedQrStatus::outputFailed, "outputFailed"},
}};

template <typename Value, std::size_t size>
QString nameOf(const std::array<std::pair<Value, const char *>, size> &names, Value wanted)
{
    for (const auto &[value, name] : names) {
        if (value == wanted) {
            return QString::fromLatin1(name);
        }
    }
    Q_UNREACHABLE();
}

template <typename Value, std::size_t size>
std::optional<Value> valueNamed(const std::array<std::pair<Value, const char *>, size> &names, const QString &wanted)
{
    for (const auto &[value, name] : names) {
        if (wanted == QLatin1String(name)) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace

QString modeName(ReceiverOutputMode mode)
{
    return nameOf(modeNames, mode);
}

std::optional<ReceiverOutputMode> modeFromName(const QString &name)
{
    return valueNamed(modeNames, name);
}

QString statusName(ReceivedQrStatus status)
{
    return nameOf(statusNames, status);
}

std::optional<ReceivedQrStatus> statusFromName(const QString &name)
{
    return valueNamed(statusNames, name);
}

bool ReceivedQrEntry::isSameArrival(const ReceivedQrEntry &other) const
{
    return key == other.key && id == other.id && from == other.from && qrCode == other.qrCode && receivedAt == other.receivedAt
        && mode == other.mode;
}

ReceiverOutputState ReceiverOutputState::initial(bool isSupported)
{
    ReceiverOutputState state;
    state.m_isSupported = isSupported;
    return state;
}

ReceiverOutputState ReceiverOutputState::copyWith(const ReceiverOutputChanges &changes) const
{
    ReceiverOutputState copy = *this;
    copy.m_mode = changes.mode.value_or(m_mode);
    copy.m_isLoadingSettings = changes.isLoadingSettings.value_or(m_isLoadingSettings);
    copy.m_isRefreshingPorts = changes.isRefreshingPorts.value_or(m_isRefreshingPorts);
    if (changes.availableSerialPorts) {
        copy.m_availableSerialPorts = *changes.availableSerialPorts;
    }
    copy.m_selectedSerialPort = changes.selectedSerialPort.applyTo(m_selectedSerialPort);
    if (changes.entries) {
        copy.m_entries = *changes.entries;
    }
    copy.m_lastError = changes.lastError.applyTo(m_lastError);
    return copy;
}

} // namespace zantrel::receiver
