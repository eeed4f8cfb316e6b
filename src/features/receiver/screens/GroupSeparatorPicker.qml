import QtQuick
import Zantrel
import QtQuick.Controls
import QtQuick.Layouts

// How keyboard mode types the GS between a marking code's fields: Ctrl+] as a wedge scanner
// presses it, a text of the user's in its place, or nothing.
RowLayout {
    id: picker
    required property OutputModeScreenModel screenModel
    spacing: Theme.spaceSmall
    enabled: screenModel.isSupported

    Label {
        text: "Разделитель GS"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodyMedium
        color: picker.enabled ? Theme.textOnSurface : Theme.disabledContent
    }
    ComboBox {
        id: typing
        objectName: "groupSeparatorPicker"
        implicitWidth: 150
        implicitHeight: 40
        topInset: 0
        bottomInset: 0
        flat: true
        // In the order of OutputModeScreenModel.GroupSeparator.
        model: ["Ctrl+]", "Заменить на", "Не вводить"]
        currentIndex: picker.screenModel.groupSeparator
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodyLarge
        Accessible.name: "Разделитель GS"
        Accessible.description: "Как вводить символ GS между полями кода маркировки"
        onActivated: index => picker.screenModel.selectGroupSeparator(index, replacement.text)
        background: Rectangle {
            radius: Theme.cornerExtraSmall
            color: Theme.surfaceContainerLowest
            border.width: typing.activeFocus ? 2 : 1
            border.color: typing.activeFocus ? Theme.primary : Theme.outline
        }
    }
    TextField {
        id: replacement
        objectName: "groupSeparatorText"
        visible: picker.screenModel.groupSeparator === OutputModeScreenModel.Text
        implicitWidth: 90
        implicitHeight: 40
        topInset: 0
        bottomInset: 0
        padding: Theme.spaceSmall
        text: picker.screenModel.groupSeparatorText
        maximumLength: picker.screenModel.maxGroupSeparatorText
        placeholderText: "текст"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodyLarge
        Accessible.name: "Текст вместо GS"
        onTextEdited: picker.screenModel.selectGroupSeparator(OutputModeScreenModel.Text, text)
        background: Rectangle {
            radius: Theme.cornerExtraSmall
            color: Theme.surfaceContainerLowest
            border.width: replacement.activeFocus ? 2 : 1
            border.color: replacement.activeFocus ? Theme.primary : Theme.outline
        }
    }
}
