#pragma once

#include "host/portal/desktop_layouts.h"
#include "host/typing_steps.h"

namespace zantrel::host {

// The keysyms that type the steps through a remote-input portal, which types only what the
// layout it finds keys on has: Return and Tab as those keys, each character as the keysym that
// layout has for it. Fails with TypingError before anything is typed, naming the first
// characters it cannot type and what to do, when any character is missing there or the portal
// would find its keys on another layout than the active one.
[[nodiscard]] QList<quint32> portalKeysyms(const QList<TypingStep> &steps, const DesktopLayouts &layouts);

} // namespace zantrel::host
