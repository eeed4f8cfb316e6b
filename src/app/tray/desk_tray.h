#pragma once

#include "app/tray/status_notifier_item.h"
#include "core/state/container.h"

#include <QObject>

#include <functional>

namespace zantrel {

// The tray icon of a desk started with the session: the icon and «Показать» bring the window,
// «Выход» ends the application.
class DeskTray : public QObject
{
    Q_OBJECT

public:
    DeskTray(QDBusConnection bus, std::function<void()> show);

    // False when the icon could not be shown; then the desk has no tray.
    [[nodiscard]] bool publish() { return m_item.publish(); }

private:
    tray::StatusNotifierItem m_item;
};

} // namespace zantrel
