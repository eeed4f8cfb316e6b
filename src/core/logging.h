#pragma once

#include <QLoggingCategory>

namespace zantrel {

// One category per area, all listed here so that a user can pick what to hear, for example
// QT_LOGGING_RULES="zantrel.receiver.debug=true". Debug messages are off by default.
Q_DECLARE_LOGGING_CATEGORY(connectionLog) // zantrel.connection: the relay connection
Q_DECLARE_LOGGING_CATEGORY(receiverLog)   // zantrel.receiver: received codes and their outputs
Q_DECLARE_LOGGING_CATEGORY(senderLog)     // zantrel.sender: codes sent
Q_DECLARE_LOGGING_CATEGORY(hostLog)       // zantrel.host: typing into the focused window
Q_DECLARE_LOGGING_CATEGORY(appLog)        // zantrel.app: start-up, the single copy, the interface

} // namespace zantrel
