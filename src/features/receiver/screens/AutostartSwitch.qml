import QtQuick
import Zantrel
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// Starting with the desktop session; it shows what the autostart entry says, and why a change
// did not take.
ColumnLayout {
    spacing: 0

    AutostartSwitchModel { id: autostart }

    Switch {
        objectName: "autostartSwitch"
        text: "Запускать при входе в систему"
        checked: autostart.enabled
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodyMedium
        topPadding: 0
        bottomPadding: 0
        implicitHeight: 40
        Material.accent: Theme.primary
        onToggled: autostart.setEnabled(checked)
        Layout.alignment: Qt.AlignRight
    }
    Label {
        objectName: "autostartError"
        visible: autostart.error.length > 0
        text: autostart.error
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySmall
        color: Theme.error
        elide: Text.ElideRight
        Layout.maximumWidth: 480
        Layout.alignment: Qt.AlignRight
    }
}
