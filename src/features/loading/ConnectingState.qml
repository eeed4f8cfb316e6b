import QtQuick
import QtQuick.Controls

StatusCard {
    id: view

    StatusHeader {
        width: parent.width
        badgeColor: Theme.primaryContainer
        title: view.title
        subtitle: view.subtitle
        badge: BusyIndicator {
            anchors.centerIn: parent
            width: 36
            height: 36
            running: true
        }
    }
}
