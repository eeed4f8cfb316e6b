#pragma once

#include "core/state/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace zantrel::platform {

// How typing reaches windows in this session, for the mode screen.
struct KeyboardAccess
{
    enum class State {
        Ready,       // codes are typed
        Asking,      // the desktop's permission dialog is up
        Refused,     // the user (or the desktop) said no
        NoAnswer,    // the dialog was not answered in time
        Closed,      // the desktop's permission was not asked yet, or has ended
        Unavailable, // nothing types into the session's native windows
    };

    QString note; // the session and its way in, in Russian, two lines at most
    State state = State::Unavailable;
    QString problem; // what stands in the way, in Russian; empty when ready
};

// The native host's keyboard, as the receiver uses it: the call "typeText" with the code under
// "text", and "keyboardAccess" with "open", of the keyboard contract. Both complete on the
// thread that awaits them; the work runs off it.
class KeyboardOutput
{
public:
    virtual ~KeyboardOutput() = default;

    // Types the text, exactly as received, into the window that has the keyboard focus;
    // completes once its last key is sent. Fails with a Failure whose text is the reason, for
    // the user.
    [[nodiscard]] virtual QCoro::Task<> type(QString text) = 0;

    // With `open`, asks the desktop for its permission where typing needs one (it asks the
    // user once; later calls do not ask again until it was closed or refused).
    [[nodiscard]] virtual QCoro::Task<KeyboardAccess> access(bool open) = 0;
};

// The keyboard with no native host behind it, so the receiver builds and is tested without
// one: typing fails and says why, access is unavailable. The entry point puts the
// platform's own in (core knows no native code).
extern const state::Provider<std::shared_ptr<KeyboardOutput>> keyboardOutputProvider;

} // namespace zantrel::platform
