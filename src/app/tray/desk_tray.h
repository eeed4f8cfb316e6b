#pragma once

#include "app/tray/status_notifier_item.h"
#include "core/state/container.h"
#include "features/receiver/receiver_output_provider.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace zantrel {

// The tray icon of a desk started with the session: the icon and «Показать» bring the window,
// «Приостановить вывод» pauses the receiver's output while its role is on screen (checked as
// its state says, whoever changed it), «Выход» ends the application.
class DeskTray : public QObject
{
    Q_OBJECT

public:
    DeskTray(QDBusConnection bus, state::Container &container, std::function<void()> show);

    // False when the icon could not be shown; then the desk has no tray.
    [[nodiscard]] bool publish() { return m_item.publish(); }

private:
    // The receiver's state holder while its role is on screen; none otherwise, so that a
    // source never builds one.
    [[nodiscard]] std::shared_ptr<receiver::ReceiverOutputNotifier> activeReceiver() const;
    void togglePause();
    void followReceiver();

    state::Container &m_container;
    tray::StatusNotifierItem m_item;
    int m_pauseItem = 0;
    QPointer<receiver::ReceiverOutputNotifier> m_followed;
    QMetaObject::Connection m_followedState;
};

} // namespace zantrel
