import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A round icon button on the secondary container colour; its tooltip is its accessible name.
// While busy it shows a small spinner instead of its icon.
RoundButton {
    id: control
    property string iconName
    property string toolTipText
    property bool busy: false

    implicitWidth: 40
    implicitHeight: 40
    padding: 0
    flat: true
    Material.elevation: 0
    Accessible.name: toolTipText
    ToolTip.text: toolTipText
    ToolTip.visible: hovered && toolTipText.length > 0
    ToolTip.delay: 500

    background: Rectangle {
        radius: width / 2
        color: control.enabled ? Theme.secondaryContainer : Qt.rgba(0.114, 0.106, 0.125, 0.12)
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.textOnSurface
            opacity: control.pressed ? 0.12 : control.hovered ? 0.08 : 0
        }
    }

    contentItem: Item {
        MaterialIcon {
            anchors.centerIn: parent
            visible: !control.busy
            name: control.iconName
            size: 24
            color: control.enabled ? Theme.textOnSurface : Qt.rgba(0.114, 0.106, 0.125, 0.38)
        }
        BusyIndicator {
            anchors.centerIn: parent
            visible: control.busy
            running: control.busy
            width: 20
            height: 20
            padding: 0
            Material.accent: Theme.primary
        }
    }
}
