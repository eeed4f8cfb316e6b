import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A Material 3 text button with an optional leading icon.
KitButton {
    id: control
    property string iconName

    flat: true
    topInset: 0
    bottomInset: 0
    implicitHeight: 40
    leftPadding: Theme.spaceMedium
    rightPadding: Theme.spaceMedium

    readonly property color contentColor: enabled ? Theme.primary : Theme.disabledContent

    background: Rectangle {
        radius: height / 2
        color: Theme.stateLayer(Theme.primary, control.down, control.visualFocus, control.hovered)
        FocusRing { control: control; shapeRadius: parent.radius }
    }

    contentItem: RowLayout {
        spacing: Theme.spaceSmall
        MaterialIcon {
            visible: control.iconName.length > 0
            name: control.iconName
            size: 18
            color: control.contentColor
        }
        Text {
            text: control.text
            font: control.font
            color: control.contentColor
        }
    }
}
