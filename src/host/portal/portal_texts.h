#pragma once

#include "core/platform/keyboard_output.h"
#include "host/portal/portal_keyboard.h"
#include "host/typing_error.h"

#include <chrono>

// Everything the user reads about the desktop's remote-input permission, in one place.

namespace zantrel::host {

// The mode screen's view of typing through the portal in this state.
[[nodiscard]] platform::KeyboardAccess portalAccess(PortalKeyboard::State state);

// Why a code was not typed in this state (not Ready): with the desktop's detail in brackets
// where it gave one, and the seconds an unanswered dialog waited.
[[nodiscard]] TypingError portalRefusal(PortalKeyboard::State state, const QString &detail,
                                        std::chrono::seconds answerWait);

// The portal did not take a key of the code; `begun` says keys of it went before.
[[nodiscard]] TypingError portalKeyRefused(const QString &detail, bool begun);

// Why an opening or a session ended, as the brackets of a later refusal say it.
enum class PortalEnd {
    PortalGone,        // the portal service stopped
    NoResponse,        // a step went unanswered
    NoSession,         // CreateSession said no, with its answer
    NoKeyboard,        // SelectDevices said no, with its answer
    StartEnded,        // Start ended other than by the user, with its answer
    KeyboardNotGranted, // granted, but without the keyboard
    SessionClosed,     // the desktop closed the session
};
[[nodiscard]] QString portalEndDetail(PortalEnd why, uint answer = 0);

} // namespace zantrel::host
