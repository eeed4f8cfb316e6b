/*
 * Fills the tray menu and keeps its pause entry in step with the receiver. Route changes and the
 * followed receiver's state changes both end in followReceiver(), the one place that sets the
 * entry's enabled and checked state; togglePause() only changes the receiver.
 */
#include "app/tray/desk_tray.h"

#include "app/last_role.h"
#include "app/router.h"

#include <QCoreApplication>

namespace zantrel {

DeskTray::DeskTray(QDBusConnection bus, state::Container &container, std::function<void()> show)
    : m_container(container)
    , m_item(std::move(bus))
{
    tray::DBusMenu &menu = m_item.menu();
    // Copied here, because the connection below moves it away.
    menu.addItem(QStringLiteral("Показать"), show);
    m_pauseItem = menu.addCheckItem(QStringLiteral("Приостановить вывод"), [this] { togglePause(); });
    menu.addSeparator();
    menu.addItem(QStringLiteral("Выход"), [] { QCoreApplication::quit(); });
    connect(&m_item, &tray::StatusNotifierItem::activated, this, std::move(show));
    connect(container.read(routerProvider).get(), &Router::locationChanged, this, &DeskTray::followReceiver);
    // Sets the entry's first state without waiting for a signal.
    followReceiver();
}

std::shared_ptr<receiver::ReceiverOutputNotifier> DeskTray::activeReceiver() const
{
    if (!isReceiverScreen(m_container.read(routerProvider)->location())) {
        return nullptr;
    }
    return m_container.read(receiver::receiverOutputProvider);
}

void DeskTray::togglePause()
{
    if (const auto receiver = activeReceiver()) {
        receiver->setOutputPaused(!receiver->state().isOutputPaused());
    }
}

void DeskTray::followReceiver()
{
    const auto receiver = activeReceiver();
    // State changes also lead here, so connecting on each call would pile up duplicate
    // connections. Leaving the receiver's screen makes the pointer null and cuts the old one.
    if (receiver.get() != m_followed) {
        disconnect(m_followedState);
        m_followed = receiver.get();
        if (receiver) {
            m_followedState = connect(receiver.get(), &receiver::ReceiverOutputNotifier::stateChanged, this, &DeskTray::followReceiver);
        }
    }
    tray::DBusMenu &menu = m_item.menu();
    menu.setEnabled(m_pauseItem, receiver != nullptr);
    menu.setChecked(m_pauseItem, receiver && receiver->state().isOutputPaused());
}

} // namespace zantrel
