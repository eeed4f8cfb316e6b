#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace zantrel::host {

// An xkb layout by the names a desktop configures it with: "us", or "de" and "nodeadkeys".
struct XkbLayout
{
    QString layout;
    QString variant;

    // "de(nodeadkeys)": how xkb writes it and how layout lists show it.
    [[nodiscard]] QString name() const;
    friend bool operator==(const XkbLayout &, const XkbLayout &) = default;
};

// The characters a layout types on its own keys, plain or with Shift, and the keysym each is
// typed with: a remote-input portal is given keysyms and finds the key and the Shift for each.
// Characters behind AltGr are left out: not every portal presses the level-three key.
class LayoutKeysyms
{
public:
    // Compiled with xkbcommon once per layout and kept. Fails with TypingError when xkb does
    // not know the layout.
    [[nodiscard]] static const LayoutKeysyms &of(const XkbLayout &layout);

    [[nodiscard]] std::optional<quint32> keysymOf(char32_t character) const;

private:
    explicit LayoutKeysyms(const XkbLayout &layout);

    QHash<char32_t, quint32> m_keysyms;
};

} // namespace zantrel::host
