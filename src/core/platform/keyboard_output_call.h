#pragma once

#include <QString>

namespace zantrel::platform {

// The call by which the receiver has the native host type a code: method "typeText" with the
// code, exactly as received, under "text", on this channel.
inline const QString keyboardOutputChannel = QStringLiteral("zantrel/receiver_keyboard_output");
inline const QString typeTextMethod = QStringLiteral("typeText");
inline const QString typeTextArgument = QStringLiteral("text");

// How typing reaches windows in this session, for the mode screen: method "keyboardAccess",
// with "open" true to ask the desktop for its permission where typing needs one (it asks the
// user once; later calls do not ask again until it was closed or refused). The answer is a map:
//   "note"     the session and its way in, in Russian, two lines at most
//   "state"    "ready", "asking" (the desktop's permission dialog is up), "refused",
//              "no_answer", "closed" (not asked yet) or "unavailable" (nothing types into
//              the session's native windows)
//   "problem"  what stands in the way, in Russian; empty when ready
inline const QString keyboardAccessMethod = QStringLiteral("keyboardAccess");
inline const QString keyboardAccessOpenArgument = QStringLiteral("open");
inline const QString keyboardAccessNoteField = QStringLiteral("note");
inline const QString keyboardAccessStateField = QStringLiteral("state");
inline const QString keyboardAccessProblemField = QStringLiteral("problem");
inline const QString keyboardAccessReady = QStringLiteral("ready");
inline const QString keyboardAccessAsking = QStringLiteral("asking");
inline const QString keyboardAccessRefused = QStringLiteral("refused");
inline const QString keyboardAccessNoAnswer = QStringLiteral("no_answer");
inline const QString keyboardAccessClosed = QStringLiteral("closed");
inline const QString keyboardAccessUnavailable = QStringLiteral("unavailable");

} // namespace zantrel::platform
