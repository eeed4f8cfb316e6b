#include "features/receiver/outputs/own_window_focus.h"

#include <QGuiApplication>
#include <QWindow>

namespace zantrel::receiver {

// Every window of ours is a Qt Quick window.
const state::Provider<std::function<bool()>> ownWindowFocusedProvider("ownWindowFocused", [](state::Ref &) {
    return std::function<bool()>([] {
        const QWindow *focused = QGuiApplication::focusWindow();
        return focused != nullptr && focused->inherits("QQuickWindow");
    });
});

} // namespace zantrel::receiver
