/*
 * Wraps a scanned code in a one-field JSON object and reads it back, giving none for an unusable
 * payload.
 */
#include "code_payload.h"

#include "core/wire/protocol.h"
#include "core/text.h"

namespace zantrel::wire {

Json codePayload(const QString &code)
{
    return Json{{protocol::qrCodeField, code.toStdString()}};
}

std::optional<QString> codeFromPayload(const std::optional<Json> &payload)
{
    if (!payload || !payload->is_object()) {
        return std::nullopt;
    }
    const auto member = payload->find(protocol::qrCodeField);
    if (member == payload->end() || !member->is_string()) {
        return std::nullopt;
    }
    QString code = QString::fromStdString(member->get<std::string>());
    // Trimming serves only the blank test: a code with spaces around it is returned with them.
    if (trimmed(code).isEmpty()) {
        return std::nullopt;
    }
    return code;
}

} // namespace zantrel::wire
