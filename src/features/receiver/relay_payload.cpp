/*
 * Takes one text member out of a relay payload, answering a missing, mistyped or blank one with an
 * empty optional instead of an exception.
 */
#include "features/receiver/relay_payload.h"

#include "core/text.h"

namespace zantrel::receiver {

std::optional<QString> qrCodeFromRelayPayload(const std::optional<relay::Json> &payload)
{
    if (!payload || !payload->is_object()) {
        return std::nullopt;
    }
    const auto member = payload->find("qr_code");
    if (member == payload->end() || !member->is_string()) {
        return std::nullopt;
    }
    QString code = QString::fromStdString(member->get<std::string>());
    // Only the test uses the trimmed copy: " A1 " comes back with both spaces.
    if (trimmed(code).isEmpty()) {
        return std::nullopt;
    }
    return code;
}

} // namespace zantrel::receiver
