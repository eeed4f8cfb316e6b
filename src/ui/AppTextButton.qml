import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A flat text button with an optional leading icon; the label keeps its own case.
Button {
    id: control
    property string iconName

    flat: true
    font.capitalization: Font.MixedCase
    font.family: Theme.fontFamily
    font.pixelSize: 14
    font.weight: Font.Medium
    Material.foreground: Theme.primary
    Accessible.name: text

    contentItem: RowLayout {
        spacing: 8
        MaterialIcon {
            visible: control.iconName.length > 0
            name: control.iconName
            size: 18
            color: Theme.primary
        }
        Text {
            text: control.text
            font: control.font
            color: Theme.primary
        }
    }
}
