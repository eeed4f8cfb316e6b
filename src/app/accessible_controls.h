#pragma once

namespace zantrel {

// Qt Quick 6.4 tells assistive technology that a disabled control is enabled, and a control's
// built-in role overrides the one set from QML. Installs an accessible interface for Qt Quick
// items that reports them disabled while they are, announces each change of that state, and
// gives the role set from QML, each of its actions listed once.
void installAccessibleControls();

} // namespace zantrel
