import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A Material 3 filled button with an optional leading icon. While busy a small spinner stands
// in the icon's place; the label and the button's size stay as they are.
KitButton {
    id: control
    property string iconName
    property bool busy: false

    readonly property color contentColor: enabled ? Theme.textOnPrimary : Theme.disabledContent

    topInset: 0
    bottomInset: 0
    implicitHeight: 40
    leftPadding: Theme.spaceExtraLarge
    rightPadding: Theme.spaceExtraLarge

    background: Rectangle {
        radius: height / 2
        color: control.enabled ? Theme.primary : Theme.disabledContainer
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.stateLayer(Theme.textOnPrimary, control.down, control.visualFocus, control.hovered)
        }
        FocusRing { control: control; shapeRadius: parent.radius }
    }

    contentItem: RowLayout {
        spacing: Theme.spaceSmall
        Item { Layout.fillWidth: true }
        BusyIndicator {
            objectName: "busyIndicator"
            visible: control.busy
            running: visible
            padding: 0
            Material.accent: control.contentColor
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
        }
        MaterialIcon {
            visible: !control.busy && control.iconName.length > 0
            name: control.iconName
            size: 18
            color: control.contentColor
        }
        Text {
            text: control.text
            font: control.font
            color: control.contentColor
            elide: Text.ElideRight
        }
        Item { Layout.fillWidth: true }
    }
}
