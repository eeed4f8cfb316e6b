#pragma once

#include "core/state/provider.h"

#include <QString>

#include <memory>

namespace zantrel::platform {

// The system clipboard: put one text on it.
class Clipboard
{
public:
    virtual ~Clipboard() = default;
    // Returns once the clipboard holds the text; fails with PlatformError when it does not.
    virtual void setText(const QString &text) = 0;
};

extern const state::Provider<std::shared_ptr<Clipboard>> clipboardProvider;

} // namespace zantrel::platform
