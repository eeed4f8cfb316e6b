#pragma once

#include "host/portal/desktop_layouts.h"
#include "host/typing_steps.h"

namespace zantrel::host {

// One keysym pressed and released, Control_L held around it for the group separator's Ctrl+].
struct PortalKeyPress
{
    quint32 keysym = 0;
    bool control = false;

    friend bool operator==(const PortalKeyPress &, const PortalKeyPress &) = default;
};

// The keys that type the steps through a remote-input portal, which types only what the layout
// it finds keys on has: Return and Tab as those keys, each character as the keysym that layout
// has for it, the group separator as that of ']' with Control. Fails with TypingError before
// anything is typed, naming the first characters it cannot type and what to do, when any
// character is missing there or the portal would find its keys on another layout than the
// active one.
[[nodiscard]] QList<PortalKeyPress> portalKeyPresses(const QList<TypingStep> &steps, const DesktopLayouts &layouts);

} // namespace zantrel::host
