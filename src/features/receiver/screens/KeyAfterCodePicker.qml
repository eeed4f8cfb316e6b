import QtQuick
import Zantrel
import QtQuick.Controls
import QtQuick.Layouts

// The key pressed after each code typed in keyboard mode, as a keyboard-wedge scanner does.
RowLayout {
    id: picker
    required property OutputModeScreenModel screenModel
    spacing: Theme.spaceSmall
    enabled: screenModel.isSupported

    Label {
        text: "После кода"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodyMedium
        color: picker.enabled ? Theme.textOnSurface : Theme.disabledContent
    }
    ComboBox {
        id: keyAfterCode
        objectName: "keyAfterCodePicker"
        implicitWidth: 130
        implicitHeight: 40
        topInset: 0
        bottomInset: 0
        flat: true
        // In the order of OutputModeScreenModel.KeyAfterCode.
        model: ["ничего", "Enter", "Tab"]
        currentIndex: picker.screenModel.keyAfterCode
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodyLarge
        Accessible.name: "После кода"
        Accessible.description: "Клавиша, нажимаемая после каждого кода в режиме клавиатуры"
        onActivated: index => picker.screenModel.selectKeyAfterCode(index)
        background: Rectangle {
            radius: Theme.cornerExtraSmall
            color: Theme.surfaceContainerLowest
            border.width: keyAfterCode.activeFocus ? 2 : 1
            border.color: keyAfterCode.activeFocus ? Theme.primary : Theme.outline
        }
    }
}
