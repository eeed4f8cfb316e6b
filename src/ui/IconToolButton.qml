import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A round icon button whose label is both its tool tip and its accessible name. Tonal ones
// stand on the secondary container colour. While busy a small spinner replaces the icon.
KitButton {
    id: control
    property string label
    property string iconName
    property int iconSize: 24
    property bool tonal: false
    property bool busy: false
    // The icon's colour while enabled.
    property color iconColor: tonal ? Theme.textOnSecondaryContainer : Theme.textOnSurfaceVariant

    implicitWidth: 40
    implicitHeight: 40
    padding: 0
    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0
    flat: true
    text: label
    display: AbstractButton.IconOnly
    ToolTip.text: label
    ToolTip.visible: hovered && label.length > 0
    ToolTip.delay: 500

    background: Rectangle {
        radius: width / 2
        color: !control.tonal ? "transparent" : control.enabled ? Theme.secondaryContainer : Theme.disabledContainer
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.stateLayer(control.iconColor, control.down, control.visualFocus, control.hovered)
        }
        FocusRing { control: control; shapeRadius: parent.radius }
    }

    contentItem: Item {
        MaterialIcon {
            anchors.centerIn: parent
            visible: !control.busy
            name: control.iconName
            size: control.iconSize
            color: control.enabled ? control.iconColor : Theme.disabledContent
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
