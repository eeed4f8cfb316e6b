#pragma once

#include <QString>

namespace zantrel::platform {

// The call by which the receiver has the native host type a code: method "typeText" with the
// code, exactly as received, under "text", on this channel.
inline const QString keyboardOutputChannel = QStringLiteral("zantrel/receiver_keyboard_output");
inline const QString typeTextMethod = QStringLiteral("typeText");
inline const QString typeTextArgument = QStringLiteral("text");

} // namespace zantrel::platform
