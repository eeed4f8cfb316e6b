import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A filled button with an optional leading icon; the label keeps its own case.
Button {
    id: control
    property string iconName

    highlighted: true
    Material.accent: Theme.primary
    font.capitalization: Font.MixedCase
    font.family: Theme.fontFamily
    font.pixelSize: 14
    font.weight: Font.Medium
    Accessible.name: text

    contentItem: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        MaterialIcon {
            visible: control.iconName.length > 0
            name: control.iconName
            size: 18
            color: control.enabled ? Theme.textOnPrimary : Theme.textOnSurfaceVariant
        }
        Text {
            text: control.text
            font: control.font
            color: control.enabled ? Theme.textOnPrimary : Theme.textOnSurfaceVariant
            elide: Text.ElideRight
        }
        Item { Layout.fillWidth: true }
    }
}
