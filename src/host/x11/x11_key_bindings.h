#pragma once

#include "host/x11/x11_keyboard.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zantrel::host {

// The keysyms no configured layout has, bound to keys without symbols and kept bound across
// codes, so a receiver reloads its keymap once for a character, not once per code. A binding
// stays unchanged for a while after its last key (receivers read keys late on a busy machine),
// and every binding is undone once typing has been idle for a while, and when the process ends.
// One per process: lock() for the whole of a code.
class X11KeyBindings
{
public:
    static X11KeyBindings &instance();
    ~X11KeyBindings();

    [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }

    // The keys lent out that still hold their keysym: not the layout's own keys. Drops the
    // bindings a layout change has undone.
    [[nodiscard]] QSet<KeyCode> lentKeys(const X11Keyboard &keyboard);

    // How many distinct keysyms one code can have bound at once.
    [[nodiscard]] qsizetype capacity(const X11Keyboard &keyboard);

    // The slot of each keysym, binding the missing ones in one mapping change. Fails with
    // TypingError, having typed and bound nothing new, when there are not enough keys or the
    // X server refuses the change.
    [[nodiscard]] QHash<KeySym, KeySlot> bind(X11Keyboard &keyboard, const QList<KeySym> &keysyms);

    // The keys of these keysyms were just typed.
    void used(const QList<KeySym> &keysyms);

    // Empties every key lent out.
    void restore(X11Keyboard &keyboard);

private:
    struct Binding
    {
        KeySlot slot;
        std::chrono::steady_clock::time_point lastUsed;
    };

    X11KeyBindings() = default;
    [[nodiscard]] QList<KeySlot> freeSlots(const X11Keyboard &keyboard) const;
    [[nodiscard]] BoundKeysyms keysymsOf(KeyCode key) const;
    void restoreWhenIdle();
    void restoreOnOwnConnection();

    std::mutex m_mutex;
    QHash<KeySym, Binding> m_bindings;
    std::chrono::steady_clock::time_point m_lastUse;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_idleRestorer;
};

} // namespace zantrel::host
