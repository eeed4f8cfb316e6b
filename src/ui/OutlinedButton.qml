import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A Material 3 outlined button with an optional leading icon; a label too long for the
// width ends in an ellipsis, and it keeps its own case.
Button {
    id: control
    property string iconName

    flat: true
    topInset: 0
    bottomInset: 0
    implicitHeight: 40
    font.capitalization: Font.MixedCase
    font.family: Theme.fontFamily
    font.pixelSize: 14
    font.weight: Font.Medium
    Accessible.name: text

    readonly property color contentColor: enabled ? Theme.primary : Qt.rgba(0.114, 0.106, 0.125, 0.38)

    background: Rectangle {
        radius: height / 2
        color: control.down ? Qt.rgba(0.404, 0.314, 0.643, 0.12)
                            : control.hovered || control.visualFocus ? Qt.rgba(0.404, 0.314, 0.643, 0.08) : "transparent"
        border.width: 1
        border.color: control.enabled ? Theme.outline : Qt.rgba(0.114, 0.106, 0.125, 0.12)
    }

    contentItem: RowLayout {
        spacing: 8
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
            Layout.maximumWidth: control.availableWidth - (leadingIcon.visible ? leadingIcon.implicitWidth + 8 : 0)
        }
        Item { Layout.fillWidth: true }
    }
}
