#pragma once

#include "host/keyboard_way.h"

namespace zantrel::host {

// Types with XTest into the X11 window that has the focus, whatever the active layout: keys of
// the layouts where they have the character, keys bound for it where none has.
class XTestTyper final : public KeyboardWay
{
public:
    [[nodiscard]] const char *name() const override { return "XTest"; }
    void type(const QString &text) override;
};

} // namespace zantrel::host
