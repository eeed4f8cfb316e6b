#include "host/wayland/wayland_virtual_keyboard.h"

#include "core/logging.h"
#include "host/typing_error.h"
#include "host/typing_steps.h"
#include "host/wayland/virtual_keymap.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <QScopeGuard>

#include <wayland-client.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

// Keys go to whichever surface has the seat's keyboard focus, as a physical keyboard's would.
// The compositor makes the last keyboard used the seat's keyboard and sends its keymap to the
// clients, so before the first key the clients hold our keymap, and after the last one they get
// the keymap the seat had again.

namespace zantrel::host {

using namespace std::chrono_literals;

namespace {

// A compositor busy with a large keymap answers within milliseconds; one that does not answer
// in this long is stuck, and the code must fail rather than hang the output.
constexpr auto answerTimeout = 5s;

// Keys sent before waiting for the compositor to have handled them: a round trip per key costs
// a scheduling of the compositor each, on a busy machine milliseconds.
constexpr qsizetype keysPerAnswer = 64;

// Codes that come close together share one keymap upload: each upload costs every client a
// keymap compilation, and giving the seat its keymap back after each code doubled that.
constexpr auto idleBeforeRestore = 1s;

// A seat without a keyboard gains one with ours, and the focused client binds it only after it
// learns of it: keys sent before that are lost (seen on sway 1.7 with no other keyboard).
constexpr auto newKeyboardSettle = 300ms;

// XKB's real modifiers come in a fixed order in every keymap, ours too: Shift, Lock, Control.
constexpr std::uint32_t controlMask = 1U << 2;

[[nodiscard]] TypingError typingFailure(const QString &reason)
{
    return TypingError(QStringLiteral("typing_failed"),
                       QStringLiteral("виртуальная клавиатура Wayland: %1: код не введён").arg(reason));
}

struct DisplayDisconnect
{
    void operator()(wl_display *display) const noexcept { wl_display_disconnect(display); }
};

// The seat's keymap as last seen. Once our keyboard is gone the seat has none in use until a
// key of another is pressed, and a client binding the seat's keyboard then learns no keymap;
// the clients keep the one they were given last, which is this.
QByteArray &lastSeatKeymap()
{
    static QByteArray keymap; // typing runs one code at a time
    return keymap;
}

[[nodiscard]] std::uint32_t milliseconds()
{
    return std::uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

} // namespace

struct WaylandVirtualKeyboard::Globals
{
    std::unique_ptr<wl_display, DisplayDisconnect> display;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    zwp_virtual_keyboard_manager_v1 *manager = nullptr;
    wl_keyboard *keyboard = nullptr; // ours on the seat, to learn the keymap it has
    zwp_virtual_keyboard_v1 *virtualKeyboard = nullptr;
    std::uint32_t capabilities = 0;
    QByteArray seatKeymap;
    // What our keyboard holds now: a code's keymap until the seat's is given back.
    QByteArray uploadedKeymap;
    bool holdsCodeKeymap = false;

    ~Globals()
    {
        if (virtualKeyboard != nullptr) {
            zwp_virtual_keyboard_v1_destroy(virtualKeyboard);
        }
        if (keyboard != nullptr) {
            wl_keyboard_release(keyboard);
        }
        if (manager != nullptr) {
            zwp_virtual_keyboard_manager_v1_destroy(manager);
        }
        if (seat != nullptr) {
            wl_seat_release(seat);
        }
        if (registry != nullptr) {
            wl_registry_destroy(registry);
        }
        if (display) {
            wl_display_flush(display.get());
        }
    }

    // Waits, bounded, until the compositor has handled every request sent so far.
    [[nodiscard]] bool roundtrip()
    {
        bool done = false;
        static const wl_callback_listener listener{
            .done = [](void *data, wl_callback *callback, std::uint32_t) {
                *static_cast<bool *>(data) = true;
                wl_callback_destroy(callback);
            },
        };
        wl_display *d = display.get();
        wl_callback *callback = wl_display_sync(d);
        wl_callback_add_listener(callback, &listener, &done);
        const auto deadline = std::chrono::steady_clock::now() + answerTimeout;
        while (!done) {
            if (wl_display_prepare_read(d) != 0) {
                if (wl_display_dispatch_pending(d) < 0) {
                    return false;
                }
                continue;
            }
            if (wl_display_flush(d) < 0 && errno != EAGAIN) {
                wl_display_cancel_read(d);
                return false;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd connection{wl_display_get_fd(d), POLLIN, 0};
            if (left.count() <= 0 || poll(&connection, 1, int(left.count())) <= 0) {
                wl_display_cancel_read(d);
                // The callback still points at `done`: nothing may be dispatched any more.
                display.reset();
                return false;
            }
            if (wl_display_read_events(d) < 0 || wl_display_dispatch_pending(d) < 0) {
                return false;
            }
        }
        return true;
    }
};

namespace {

void onGlobal(void *data, wl_registry *registry, std::uint32_t name, const char *interface, std::uint32_t version)
{
    auto *globals = static_cast<WaylandVirtualKeyboard::Globals *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
        globals->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5U)));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        globals->manager = static_cast<zwp_virtual_keyboard_manager_v1 *>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}

void onGlobalRemove(void *, wl_registry *, std::uint32_t)
{
}

const wl_registry_listener registryListener{.global = onGlobal, .global_remove = onGlobalRemove};

void onCapabilities(void *data, wl_seat *, std::uint32_t capabilities)
{
    static_cast<WaylandVirtualKeyboard::Globals *>(data)->capabilities = capabilities;
}

void onSeatName(void *, wl_seat *, const char *)
{
}

const wl_seat_listener seatListener{.capabilities = onCapabilities, .name = onSeatName};

void onKeymap(void *data, wl_keyboard *, std::uint32_t format, int fd, std::uint32_t size)
{
    auto *globals = static_cast<WaylandVirtualKeyboard::Globals *>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            globals->seatKeymap = QByteArray(static_cast<const char *>(map), qsizetype(size));
            munmap(map, size);
        }
    }
    close(fd);
}

const wl_keyboard_listener keyboardListener{
    .keymap = onKeymap,
    .enter = [](void *, wl_keyboard *, std::uint32_t, wl_surface *, wl_array *) {},
    .leave = [](void *, wl_keyboard *, std::uint32_t, wl_surface *) {},
    .key = [](void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    .modifiers = [](void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    .repeat_info = [](void *, wl_keyboard *, std::int32_t, std::int32_t) {},
};

// Fails unless the compositor has handled every request sent so far.
void requireAnswer(WaylandVirtualKeyboard::Globals &g)
{
    if (!g.display || !g.roundtrip()) {
        const int error = g.display ? wl_display_get_error(g.display.get()) : 0;
        throw typingFailure(error == EPROTO ? QStringLiteral("композитор отказал")
                                            : QStringLiteral("композитор не отвечает"));
    }
}

// The keymap as the protocol hands it over: a sealed-size file, with its terminating zero.
void sendKeymap(zwp_virtual_keyboard_v1 *keyboard, const QByteArray &text)
{
    const int fd = memfd_create("zantrel-keymap", MFD_CLOEXEC);
    if (fd < 0) {
        throw typingFailure(QStringLiteral("нет памяти для раскладки (%1)").arg(QString::fromLocal8Bit(strerror(errno))));
    }
    const std::size_t size = std::size_t(text.size()) + 1;
    const bool written = ::write(fd, text.constData(), size) == ssize_t(size);
    if (written) {
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, std::uint32_t(size));
    }
    close(fd);
    if (!written) {
        throw typingFailure(QStringLiteral("раскладку не удалось записать"));
    }
}

} // namespace

std::unique_ptr<WaylandVirtualKeyboard> WaylandVirtualKeyboard::connect()
{
    auto globals = std::make_unique<Globals>();
    globals->display.reset(wl_display_connect(nullptr));
    if (!globals->display) {
        return nullptr;
    }
    globals->registry = wl_display_get_registry(globals->display.get());
    wl_registry_add_listener(globals->registry, &registryListener, globals.get());
    if (!globals->roundtrip() || globals->seat == nullptr || globals->manager == nullptr) {
        return nullptr;
    }
    wl_seat_add_listener(globals->seat, &seatListener, globals.get());
    if (!globals->roundtrip()) {
        return nullptr;
    }
    return std::unique_ptr<WaylandVirtualKeyboard>(new WaylandVirtualKeyboard(std::move(globals)));
}

WaylandVirtualKeyboard::WaylandVirtualKeyboard(std::unique_ptr<Globals> globals)
    : m_globals(std::move(globals))
    , m_restorer([this] { restoreWhenIdle(); })
{
}

WaylandVirtualKeyboard::~WaylandVirtualKeyboard()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_restorer.join();
    restoreSeatKeymap();
}

void WaylandVirtualKeyboard::restoreWhenIdle()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_restoreAt && std::chrono::steady_clock::now() >= *m_restoreAt) {
            m_restoreAt.reset();
            restoreSeatKeymap();
        } else if (m_restoreAt) {
            m_wake.wait_until(lock, *m_restoreAt);
        } else {
            m_wake.wait(lock);
        }
    }
}

void WaylandVirtualKeyboard::restoreSeatKeymap()
{
    Globals &g = *m_globals;
    if (!g.holdsCodeKeymap || g.seatKeymap.isEmpty() || !isConnected()) {
        return;
    }
    try {
        sendKeymap(g.virtualKeyboard, g.seatKeymap);
    } catch (const TypingError &) {
        return; // tried again once the next code is typed
    }
    g.uploadedKeymap = g.seatKeymap;
    g.holdsCodeKeymap = false;
    if (!g.roundtrip()) {
        qCWarning(hostLog) << "the compositor did not take the seat's keymap back";
    }
}

bool WaylandVirtualKeyboard::isConnected() const
{
    return m_globals->display && wl_display_get_error(m_globals->display.get()) == 0;
}

void WaylandVirtualKeyboard::type(const QString &text)
{
    const QList<char32_t> characters = typedCharacters(text);
    const std::lock_guard lock(m_mutex);
    m_restoreAt.reset();
    // However the code ends, the seat gets its keymap back once no other follows.
    const auto restoreLater = qScopeGuard([this] {
        m_restoreAt = std::chrono::steady_clock::now() + idleBeforeRestore;
        m_wake.notify_one();
    });
    bool settled = takeSeat();
    for (qsizetype from = 0; from < characters.size();) {
        const QList<char32_t> run = keymapRun(characters, from);
        typeRun(run, settled);
        settled = true;
        from += run.size();
    }
}

// Learns the seat's keymap, to give it back, and puts our keyboard on the seat. False when the
// seat had no keyboard before ours: its clients learn of ours only a moment later.
bool WaylandVirtualKeyboard::takeSeat()
{
    Globals &g = *m_globals;
    const bool seatHadKeyboard = (g.capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    if (seatHadKeyboard && !g.holdsCodeKeymap) {
        // Read before ours exists: a new keyboard gets the compositor's default keymap and
        // hands it to the clients at once.
        g.keyboard = wl_seat_get_keyboard(g.seat);
        wl_keyboard_add_listener(g.keyboard, &keyboardListener, &g);
        requireAnswer(g);
        wl_keyboard_release(g.keyboard);
        g.keyboard = nullptr;
    }
    if (g.seatKeymap.isEmpty()) {
        g.seatKeymap = lastSeatKeymap();
    } else {
        lastSeatKeymap() = g.seatKeymap;
    }
    // Kept from code to code: the compositor makes a new keyboard a keymap of its own and hands
    // it to every client, which costs each of them a keymap compilation.
    const bool settled = seatHadKeyboard || g.virtualKeyboard != nullptr;
    if (g.virtualKeyboard == nullptr) {
        g.virtualKeyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g.manager, g.seat);
    }
    return settled;
}

// One keymap's worth of characters: the keymap, when it differs from the one uploaded, then
// the keys.
void WaylandVirtualKeyboard::typeRun(const QList<char32_t> &run, bool settled)
{
    Globals &g = *m_globals;
    const VirtualKeymap keymap = virtualKeymap(run);
    if (keymap.text != g.uploadedKeymap) {
        sendKeymap(g.virtualKeyboard, keymap.text);
        g.uploadedKeymap = keymap.text;
        g.holdsCodeKeymap = true;
        requireAnswer(g);
    }
    if (!settled) {
        std::this_thread::sleep_for(newKeyboardSettle);
    }
    for (qsizetype i = 0; i < run.size(); ++i) {
        const quint32 key = keymap.keys.value(characterOnKey(run[i]));
        // Ctrl+]: our keymap has no Control key, so the client is told the modifier is held.
        const bool control = run[i] == groupSeparator;
        if (control) {
            zwp_virtual_keyboard_v1_modifiers(g.virtualKeyboard, controlMask, 0, 0, 0);
        }
        zwp_virtual_keyboard_v1_key(g.virtualKeyboard, milliseconds(), key, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(g.virtualKeyboard, milliseconds(), key, WL_KEYBOARD_KEY_STATE_RELEASED);
        if (control) {
            zwp_virtual_keyboard_v1_modifiers(g.virtualKeyboard, 0, 0, 0, 0);
        }
        // Within the client's buffer, and no further ahead of the compositor than a code's worth.
        if ((i + 1) % keysPerAnswer == 0) {
            requireAnswer(g);
        }
    }
    requireAnswer(g);
}

} // namespace zantrel::host
