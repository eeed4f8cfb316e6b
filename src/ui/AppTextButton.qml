import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A Material 3 text button with an optional leading icon. Where room is short it can show its
// icon alone, its text then in the tool tip and still its accessible name.
KitButton {
    id: control
    property string iconName
    property bool iconOnly: false

    flat: true
    topInset: 0
    bottomInset: 0
    implicitHeight: 40
    leftPadding: iconOnly ? Theme.spaceSmall : Theme.spaceMedium
    rightPadding: iconOnly ? Theme.spaceSmall : Theme.spaceMedium
    ToolTip.text: text
    ToolTip.visible: iconOnly && hovered
    ToolTip.delay: 500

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
            visible: !control.iconOnly
            text: control.text
            font: control.font
            color: control.contentColor
        }
    }
}
