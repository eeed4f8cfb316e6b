#pragma once

#include "host/portal/layout_keysyms.h"

#include <QList>

#include <optional>

class QDBusConnection;

namespace zantrel::host {

// The keyboard layouts a desktop has configured, which one is active, and which one its
// remote-input portal finds keys on.
struct DesktopLayouts
{
    QList<XkbLayout> configured;     // in the desktop's order, never empty
    std::optional<qsizetype> active; // none when the desktop does not tell
    // KDE's portal looks a keysym up on the first layout and KWin then reads that key on the
    // active one: with another layout active the text comes out different.
    bool portalUsesFirst = false;

    friend bool operator==(const DesktopLayouts &, const DesktopLayouts &) = default;
};

// An input source as GNOME keeps it in org.gnome.desktop.input-sources: ("xkb", "de+nodeadkeys")
// or ("ibus", engine).
struct InputSource
{
    QString type;
    QString id;
};

// GNOME Shell writes the active source first in mru-sources (only while IBus runs) and leaves
// the older "current" key alone, so without mru-sources the active source is known only when
// there is one. No sources at all is mutter's own us. Fails with TypingError when the active
// source is an input method rather than a layout.
[[nodiscard]] DesktopLayouts gnomeLayouts(const QList<InputSource> &sources, const QList<InputSource> &mruSources);

// Asks KDE's keyboard service when it runs (never starting it), otherwise GNOME's settings
// through the portal. Blocks for at most a few seconds; fails with TypingError.
[[nodiscard]] DesktopLayouts readDesktopLayouts(const QDBusConnection &bus);

} // namespace zantrel::host
