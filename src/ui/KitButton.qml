import QtQuick
import QtQuick.Controls

// The base of the kit's buttons: pressed by the mouse, Space, Enter and the accessibility press
// action alike, and never while disabled. The label keeps its own case.
Button {
    id: control

    font.capitalization: Font.MixedCase
    font.family: Theme.fontFamily
    font.pixelSize: Theme.labelLarge
    font.weight: Font.Medium
    Accessible.name: text
    Accessible.onPressAction: control.activate()
    Keys.onReturnPressed: control.activate()
    Keys.onEnterPressed: control.activate()

    function activate() {
        if (control.enabled && control.visible) {
            control.clicked()
        }
    }
}
