import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Layouts

// One choice of output mode: its title is the button's text. A disabled card does not react.
AbstractButton {
    id: card
    property string iconName
    property string subtitle
    property bool selected: false

    readonly property color disabledColor: Qt.rgba(0.114, 0.106, 0.125, 0.38)

    implicitHeight: row.implicitHeight + 32
    checkable: false
    Accessible.role: Accessible.RadioButton
    Accessible.name: text
    Accessible.description: subtitle
    Accessible.checkable: true
    Accessible.checked: selected

    background: Rectangle {
        radius: 12
        border.width: card.selected ? 2 : 1
        border.color: card.selected ? Theme.primary : Theme.outlineVariant
        color: card.selected ? Theme.secondaryContainer : Theme.surfaceContainerHigh
        Behavior on color { ColorAnimation { duration: 200 } }
        Behavior on border.color { ColorAnimation { duration: 200 } }
        Behavior on border.width { NumberAnimation { duration: 200 } }
        Ripple {
            anchors.fill: parent
            clipRadius: 12
            pressed: card.pressed
            anchor: card
            active: card.down || card.visualFocus || card.hovered
            color: Qt.rgba(0.114, 0.106, 0.125, 0.1)
        }
    }

    contentItem: Item {
        RowLayout {
            id: row
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 16 }
            spacing: 12
            MaterialIcon {
                name: card.iconName
                color: card.enabled ? Theme.primary : card.disabledColor
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    text: card.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.titleSmall
                    font.weight: Font.Medium
                    color: card.enabled ? Theme.textOnSurface : card.disabledColor
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    text: card.subtitle
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySmall
                    color: card.enabled ? Theme.textOnSurfaceVariant : card.disabledColor
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            MaterialIcon {
                visible: card.selected
                name: "check_circle"
                color: Theme.primary
            }
        }
    }
}
