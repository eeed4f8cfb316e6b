#pragma once

#include "features/receiver/outputs/group_separator.h"
#include "features/receiver/outputs/key_after_code.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace zantrel::receiver {

// What is done with a received code.
enum class ReceiverOutputMode {
    none,
    keyboard,
    serialPort,
};

// The persisted name of a mode: "none", "keyboard" or "serialPort".
[[nodiscard]] QString modeName(ReceiverOutputMode mode);
// The mode whose name is exactly this text (case counts), or none.
[[nodiscard]] std::optional<ReceiverOutputMode> modeFromName(const QString &name);

enum class ReceivedQrStatus {
    pending,
    received,
    outputCompleted,
    outputFailed,
};

// The persisted name of a status: "pending", "received", "outputCompleted" or "outputFailed".
[[nodiscard]] QString statusName(ReceivedQrStatus status);
// The status whose name is exactly this text, or none.
[[nodiscard]] std::optional<ReceivedQrStatus> statusFromName(const QString &name);

using ReceivedAt = std::chrono::sys_time<std::chrono::microseconds>;

// The table holds the newest this many rows, in memory and in its store.
constexpr qsizetype maxEntries = 500;

// One row of the received codes table; a changed row is a new record.
struct ReceivedQrEntry {
    QString id;
    QString from;
    QString qrCode; // exactly as received, untrimmed
    ReceivedAt receivedAt;
    ReceiverOutputMode mode; // the mode in force when the code arrived
    ReceivedQrStatus status;
    std::optional<QString> error;
    // This copy's own number for the row, rising with each arrival and kept across restarts:
    // message ids come from senders and need not be unique.
    qint64 key = 0;

    // The same arrival, whatever its output's result.
    [[nodiscard]] bool isSameArrival(const ReceivedQrEntry &other) const;

    bool operator==(const ReceivedQrEntry &) const = default;
};

// A new value for a field that can be cleared. Default-constructed it is "not given" and
// keeps the old value; given as std::nullopt it clears the field.
template <typename T>
class Clearable
{
public:
    Clearable() = default;
    Clearable(std::nullopt_t) noexcept
        : m_isGiven(true)
    {
    }
    Clearable(T value)
        : m_isGiven(true)
        , m_value(std::move(value))
    {
    }
    Clearable(std::optional<T> value)
        : m_isGiven(true)
        , m_value(std::move(value))
    {
    }

    [[nodiscard]] std::optional<T> applyTo(const std::optional<T> &old) const { return m_isGiven ? m_value : old; }

private:
    bool m_isGiven = false;
    std::optional<T> m_value;
};

// The fields copyWith changes; every field left out keeps its old value.
struct ReceiverOutputChanges {
    std::optional<ReceiverOutputMode> mode = {};
    std::optional<KeyAfterCode> keyAfterCode = {};
    std::optional<GroupSeparator> groupSeparator = {};
    std::optional<bool> isOutputPaused = {};
    std::optional<bool> isLoadingSettings = {};
    std::optional<bool> isRefreshingPorts = {};
    std::optional<QStringList> availableSerialPorts = {};
    Clearable<QString> selectedSerialPort = {};
    std::optional<QList<ReceivedQrEntry>> entries = {};
    Clearable<QString> lastError = {};
};

// The receiver's published state. isSupported is fixed at creation and always carried over.
class ReceiverOutputState
{
public:
    [[nodiscard]] static ReceiverOutputState initial(bool isSupported);

    [[nodiscard]] ReceiverOutputState copyWith(const ReceiverOutputChanges &changes) const;

    [[nodiscard]] ReceiverOutputMode mode() const noexcept { return m_mode; }
    [[nodiscard]] KeyAfterCode keyAfterCode() const noexcept { return m_keyAfterCode; }
    [[nodiscard]] const GroupSeparator &groupSeparator() const noexcept { return m_groupSeparator; }
    // Codes that arrive are only listed, and those waiting are not output, until it is resumed.
    [[nodiscard]] bool isOutputPaused() const noexcept { return m_isOutputPaused; }
    [[nodiscard]] bool isSupported() const noexcept { return m_isSupported; }
    [[nodiscard]] bool isLoadingSettings() const noexcept { return m_isLoadingSettings; }
    [[nodiscard]] bool isRefreshingPorts() const noexcept { return m_isRefreshingPorts; }
    [[nodiscard]] const QStringList &availableSerialPorts() const noexcept { return m_availableSerialPorts; }
    [[nodiscard]] const std::optional<QString> &selectedSerialPort() const noexcept { return m_selectedSerialPort; }
    [[nodiscard]] const QList<ReceivedQrEntry> &entries() const noexcept { return m_entries; }
    [[nodiscard]] const std::optional<QString> &lastError() const noexcept { return m_lastError; }

private:
    ReceiverOutputMode m_mode = ReceiverOutputMode::none;
    KeyAfterCode m_keyAfterCode = KeyAfterCode::none;
    GroupSeparator m_groupSeparator;
    bool m_isOutputPaused = false;
    bool m_isSupported = false;
    bool m_isLoadingSettings = true;
    bool m_isRefreshingPorts = false;
    QStringList m_availableSerialPorts;
    std::optional<QString> m_selectedSerialPort;
    QList<ReceivedQrEntry> m_entries; // newest first
    std::optional<QString> m_lastError;
};

} // namespace zantrel::receiver
