// Qt first: the X11 headers define macros (Bool, False, None) that break Qt's.
#include "core/logging.h"
#include "host/typing_error.h"

#include "host/x11/x11_key_bindings.h"

#include <algorithm>

namespace zantrel::host {

namespace {

using namespace std::chrono_literals;

// How long a binding stays unchanged after its last key. Receivers that fetch the keymap lazily
// (Xlib's XLookupString in xterm, GTK) read it on the first key after the change; one that is
// still behind on its events when the key changes again reads those keys with the new mapping.
// Under Xvfb on the busy 2-core machine (load 15-18) a GTK field lagged up to 3 s behind the
// last key of a code, xterm and Qt under 0.3 s (keyboard_typing_bench, maxLagMs). Only codes
// with more characters off the layouts than there are keys to bind wait for it.
constexpr auto bindingHold = 5s;

// Typing idle this long gives the keys back; at least bindingHold.
constexpr auto idleRestore = 30s;

[[nodiscard]] TypingError typingFailure(const QString &message)
{
    return TypingError(QStringLiteral("typing_failed"), message);
}

} // namespace

X11KeyBindings &X11KeyBindings::instance()
{
    static X11KeyBindings bindings;
    return bindings;
}

X11KeyBindings::~X11KeyBindings()
{
    {
        const std::lock_guard guard(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_idleRestorer.joinable()) {
        m_idleRestorer.join();
    }
    const std::lock_guard guard(m_mutex);
    restoreOnOwnConnection();
}

QSet<KeyCode> X11KeyBindings::lentKeys(const X11Keyboard &keyboard)
{
    QSet<KeyCode> keys;
    for (auto it = m_bindings.begin(); it != m_bindings.end();) {
        if (keyboard.keysymAt(it->slot) != it.key()) {
            it = m_bindings.erase(it);
        } else {
            keys.insert(it->slot.key);
            ++it;
        }
    }
    return keys;
}

qsizetype X11KeyBindings::capacity(const X11Keyboard &keyboard)
{
    return (keyboard.emptyKeys().size() + lentKeys(keyboard).size()) * keyboard.boundLevels();
}

QList<KeySlot> X11KeyBindings::freeSlots(const X11Keyboard &keyboard) const
{
    QList<KeyCode> keys = keyboard.emptyKeys();
    for (const Binding &binding : m_bindings) {
        if (!keys.contains(binding.slot.key)) {
            keys.append(binding.slot.key);
        }
    }
    QList<KeySlot> open;
    for (const KeyCode key : keys) {
        for (int level = 0; level < keyboard.boundLevels(); ++level) {
            const KeySlot slot{key, level};
            if (std::ranges::none_of(m_bindings, [slot](const Binding &binding) { return binding.slot == slot; })) {
                open.append(slot);
            }
        }
    }
    return open;
}

BoundKeysyms X11KeyBindings::keysymsOf(KeyCode key) const
{
    BoundKeysyms keysyms{NoSymbol, NoSymbol};
    for (auto it = m_bindings.cbegin(); it != m_bindings.cend(); ++it) {
        if (it->slot.key == key) {
            keysyms[it->slot.level] = it.key();
        }
    }
    return keysyms;
}

QHash<KeySym, KeySlot> X11KeyBindings::bind(X11Keyboard &keyboard, const QList<KeySym> &keysyms)
{
    QList<KeySym> missing;
    for (const KeySym keysym : keysyms) {
        if (!m_bindings.contains(keysym) && !missing.contains(keysym)) {
            missing.append(keysym);
        }
    }
    QList<KeySlot> free = freeSlots(keyboard);
    if (free.size() < missing.size()) {
        // The least recently used bindings this code does not need, once their hold is over.
        QList<KeySym> evictable;
        for (auto it = m_bindings.cbegin(); it != m_bindings.cend(); ++it) {
            if (!keysyms.contains(it.key())) {
                evictable.append(it.key());
            }
        }
        if (free.size() + evictable.size() < missing.size()) {
            throw typingFailure(QStringLiteral("на раскладках клавиатуры нет %1 символов кода, а свободных клавиш для "
                                               "них только %2: код не введён")
                                    .arg(missing.size())
                                    .arg(free.size() + evictable.size()));
        }
        std::ranges::sort(evictable, {}, [this](KeySym keysym) { return m_bindings[keysym].lastUsed; });
        for (qsizetype i = 0; free.size() < missing.size(); ++i) {
            const Binding evicted = m_bindings.take(evictable[i]);
            std::this_thread::sleep_until(evicted.lastUsed + bindingHold);
            free.append(evicted.slot);
        }
    }
    const auto now = std::chrono::steady_clock::now();
    QSet<KeyCode> changed;
    for (qsizetype i = 0; i < missing.size(); ++i) {
        m_bindings.insert(missing[i], {free[i], now});
        changed.insert(free[i].key);
    }
    QHash<KeyCode, BoundKeysyms> change;
    for (const KeyCode key : changed) {
        change.insert(key, keysymsOf(key));
    }
    if (!keyboard.setKeys(change)) {
        restore(keyboard);
        throw typingFailure(QStringLiteral("сервер X11 не дал назначить клавиши символам, которых нет на раскладках "
                                           "клавиатуры: код не введён"));
    }
    m_lastUse = now;
    if (!m_idleRestorer.joinable()) {
        m_idleRestorer = std::thread([this] { restoreWhenIdle(); });
    }
    QHash<KeySym, KeySlot> bound;
    for (const KeySym keysym : keysyms) {
        bound.insert(keysym, m_bindings.value(keysym).slot);
    }
    return bound;
}

void X11KeyBindings::used(const QList<KeySym> &keysyms)
{
    const auto now = std::chrono::steady_clock::now();
    for (const KeySym keysym : keysyms) {
        if (const auto it = m_bindings.find(keysym); it != m_bindings.end()) {
            it->lastUsed = now;
        }
    }
    m_lastUse = now;
    m_wake.notify_all();
}

void X11KeyBindings::restore(X11Keyboard &keyboard)
{
    QHash<KeyCode, BoundKeysyms> change;
    for (auto it = m_bindings.cbegin(); it != m_bindings.cend(); ++it) {
        if (keyboard.keysymAt(it->slot) == it.key()) {
            change.insert(it->slot.key, {NoSymbol, NoSymbol});
        }
    }
    m_bindings.clear();
    (void)keyboard.setKeys(change);
}

void X11KeyBindings::restoreWhenIdle()
{
    std::unique_lock guard(m_mutex);
    while (!m_stopping) {
        if (m_bindings.isEmpty()) {
            m_wake.wait(guard);
        } else if (m_wake.wait_until(guard, m_lastUse + idleRestore) == std::cv_status::timeout
                   && std::chrono::steady_clock::now() >= m_lastUse + idleRestore) {
            restoreOnOwnConnection();
        }
    }
}

void X11KeyBindings::restoreOnOwnConnection()
{
    if (m_bindings.isEmpty()) {
        return;
    }
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        qCWarning(hostLog) << "cannot restore the keyboard mapping: no connection to the display";
        m_bindings.clear();
        return;
    }
    try {
        X11Keyboard keyboard(display);
        restore(keyboard);
    } catch (const TypingError &error) {
        qCWarning(hostLog).noquote() << "cannot restore the keyboard mapping:" << error.text();
        m_bindings.clear();
    }
    XCloseDisplay(display);
}

} // namespace zantrel::host
