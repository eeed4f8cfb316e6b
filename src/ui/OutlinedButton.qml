import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A Material 3 outlined button with an optional leading icon; a label too long for the
// width ends in an ellipsis.
KitButton {
    id: control
    property string iconName

    flat: true
    topInset: 0
    bottomInset: 0
    implicitHeight: 40

    readonly property color contentColor: enabled ? Theme.primary : Theme.disabledContent

    background: Rectangle {
        radius: height / 2
        color: Theme.stateLayer(Theme.primary, control.down, control.visualFocus, control.hovered)
        border.width: 1
        border.color: control.enabled ? Theme.outline : Theme.disabledContainer
        FocusRing { control: control; shapeRadius: parent.radius }
    }

    contentItem: RowLayout {
        spacing: Theme.spaceSmall
        Item { Layout.fillWidth: true }
        MaterialIcon {
            id: leadingIcon
            visible: control.iconName.length > 0
            name: control.iconName
            size: 18
            color: control.contentColor
        }
        Text {
            text: control.text
            font: control.font
            color: control.contentColor
            elide: Text.ElideRight
            Layout.maximumWidth: control.availableWidth - (leadingIcon.visible ? leadingIcon.implicitWidth + Theme.spaceSmall : 0)
        }
        Item { Layout.fillWidth: true }
    }
}
