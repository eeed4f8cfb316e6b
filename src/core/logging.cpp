/*
 * Defines the declared categories, with QtInfoMsg as the lowest level enabled until a logging rule
 * changes that.
 */
#include "core/logging.h"

namespace zantrel {

Q_LOGGING_CATEGORY(connectionLog, "zantrel.connection", QtInfoMsg)
Q_LOGGING_CATEGORY(receiverLog, "zantrel.receiver", QtInfoMsg)
Q_LOGGING_CATEGORY(senderLog, "zantrel.sender", QtInfoMsg)
Q_LOGGING_CATEGORY(hostLog, "zantrel.host", QtInfoMsg)
Q_LOGGING_CATEGORY(appLog, "zantrel.app", QtInfoMsg)

} // namespace zantrel
