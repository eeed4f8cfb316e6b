#pragma once

#include "host/keyboard_way.h"

#include <QList>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct wl_display;

namespace zantrel::host {

// The compositor's virtual keyboard (zwp_virtual_keyboard_v1, offered by wlroots compositors)
// on the session's Wayland display, on a connection of its own.
class WaylandVirtualKeyboard final : public KeyboardWay
{
public:
    // None when there is no Wayland display or it offers no virtual keyboard and seat.
    // Answers within a bounded time.
    [[nodiscard]] static std::unique_ptr<WaylandVirtualKeyboard> connect();
    ~WaylandVirtualKeyboard() override;
    WaylandVirtualKeyboard(const WaylandVirtualKeyboard &) = delete;
    WaylandVirtualKeyboard &operator=(const WaylandVirtualKeyboard &) = delete;

    // Types the text into the focused window with keymaps that hold exactly its characters,
    // and gives the seat back the keymap it had once no code has come for a moment. Fails with
    // TypingError when the compositor refuses or stops answering. The virtual keyboard stays
    // on the seat for the next code.
    void type(const QString &text) override;
    [[nodiscard]] const char *name() const override { return "the compositor's virtual keyboard"; }

    // False once the compositor has gone or ended the connection.
    [[nodiscard]] bool isConnected() const;

    struct Globals;

private:
    explicit WaylandVirtualKeyboard(std::unique_ptr<Globals> globals);
    [[nodiscard]] bool takeSeat();
    void typeRun(const QList<char32_t> &run, bool settled);
    void restoreWhenIdle();
    void restoreSeatKeymap();

    std::unique_ptr<Globals> m_globals;
    // The connection is used by the typing thread and by the one that gives the seat its
    // keymap back, one at a time.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<std::chrono::steady_clock::time_point> m_restoreAt;
    bool m_stopping = false;
    std::thread m_restorer;
};

} // namespace zantrel::host
