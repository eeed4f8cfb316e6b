#pragma once

#include "core/errors.h"
#include "core/wire/json.h"

#include <QString>

#include <optional>

namespace zantrel::wire {

// One message addressed to this device by another device.
struct RelayMessage {
    QString id;
    QString from;
    std::optional<Json> payload; // none when absent or JSON null
};

// The server's acknowledgement that the message with this id was delivered.
struct RelayDelivery {
    QString id;
};

// An error reported by the server, or made locally for an unusable frame. Raised as the
// failure of a send whose id it names; its text form leaves the id out.
class RelayBackendError : public Failure
{
public:
    RelayBackendError(std::optional<QString> id, QString code, QString message);

    [[nodiscard]] const std::optional<QString> &id() const noexcept { return m_id; }
    [[nodiscard]] const QString &code() const noexcept { return m_code; }
    [[nodiscard]] const QString &message() const noexcept { return m_message; }

private:
    std::optional<QString> m_id;
    QString m_code;
    QString m_message;
};

} // namespace zantrel::wire
