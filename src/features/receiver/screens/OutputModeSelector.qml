import QtQuick
import Zantrel
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The mode cards, the serial port panel, the keyboard's options and note; a loading card until
// the saved settings are restored. Once a mode is chosen they fold to one line that names the
// settings and any problem with the keyboard, so the table keeps the room; opened on demand.
Rectangle {
    id: selector
    required property OutputModeScreenModel screenModel
    readonly property bool serialMode: screenModel.mode === OutputModeScreenModel.SerialPort
    // Open where no mode is chosen yet; once opened, it stays open until folded by hand.
    property bool expanded: false
    readonly property bool loaded: !screenModel.isLoadingSettings
    readonly property bool folded: !expanded && screenModel.mode !== OutputModeScreenModel.None
    readonly property Item shown: !loaded ? loading : folded ? summary : content
    onLoadedChanged: expandWhenNoModeIsChosen()
    Component.onCompleted: expandWhenNoModeIsChosen()
    function expandWhenNoModeIsChosen() {
        if (loaded && screenModel.mode === OutputModeScreenModel.None) {
            expanded = true
        }
    }

    implicitHeight: shown.implicitHeight + 2 * Theme.spaceMedium

    function summaryText() {
        const model = screenModel
        if (model.mode === OutputModeScreenModel.SerialPort) {
            return "COM-порт " + model.selectedSerialPort + " · " + model.serialPortSubtitle
        }
        const keys = ["ничего", "Enter", "Tab"]
        const separators = ["Ctrl+]", "«" + model.groupSeparatorText + "»", "не вводится"]
        return "Клавиатура · после кода: " + keys[model.keyAfterCode] + " · GS: " + separators[model.groupSeparator]
    }
    radius: Theme.cornerMedium
    color: Theme.surfaceContainer

    RowLayout {
        id: loading
        objectName: "settingsLoading"
        visible: selector.screenModel.isLoadingSettings
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: Theme.spaceLarge }
        spacing: Theme.spaceMedium
        BusyIndicator {
            running: loading.visible
            implicitWidth: 22
            implicitHeight: 22
            padding: 0
            Material.accent: Theme.primary
        }
        Label {
            text: "Загрузка настроек приёмника…"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium
            color: Theme.textOnSurface
            Layout.fillWidth: true
        }
    }

    RowLayout {
        id: summary
        objectName: "settingsSummary"
        visible: selector.shown === summary
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
        anchors { leftMargin: Theme.spaceLarge; rightMargin: Theme.spaceSmall }
        spacing: Theme.spaceMedium
        MaterialIcon {
            name: selector.serialMode ? "cable" : "keyboard"
            size: 22
            color: Theme.textOnSurfaceVariant
        }
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Label {
                objectName: "settingsSummaryText"
                text: selector.summaryText()
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyMedium
                color: Theme.textOnSurface
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                objectName: "summaryKeyboardProblem"
                visible: text !== "" && !selector.serialMode
                text: selector.screenModel.keyboardProblem
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySmall
                color: Theme.error
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        AppTextButton {
            objectName: "expandSettingsButton"
            iconName: "tune"
            text: "Настройки"
            iconOnly: selector.width < 480
            onClicked: selector.expanded = true
        }
    }

    ColumnLayout {
        id: content
        objectName: "modeSelector"
        visible: selector.shown === content
        anchors { left: parent.left; right: parent.right; top: parent.top }
        anchors { leftMargin: Theme.spaceLarge; rightMargin: Theme.spaceLarge; topMargin: Theme.spaceMedium }
        spacing: Theme.spaceSmall

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "Что делать после получения?"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.titleMedium
                font.weight: Font.Medium
                color: Theme.textOnSurface
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            AppTextButton {
                objectName: "foldSettingsButton"
                visible: selector.screenModel.mode !== OutputModeScreenModel.None
                iconName: "expand_less"
                text: "Свернуть"
                onClicked: selector.expanded = false
            }
        }

        Flow {
            id: cards
            objectName: "modeCards"
            readonly property int perRow: width >= 820 ? 3 : width >= 520 ? 2 : 1
            readonly property bool wide: perRow === 3
            readonly property real cardWidth: (width - spacing * (perRow - 1)) / perRow
            spacing: 12
            Layout.fillWidth: true

            ReceiverModeCard {
                objectName: "modeCardNone"
                width: cards.cardWidth
                iconName: "inventory_2"
                text: "Ничего не делать"
                subtitle: "Только добавить код в таблицу"
                selected: selector.screenModel.mode === OutputModeScreenModel.None
                onClicked: selector.screenModel.selectMode(OutputModeScreenModel.None)
            }
            ReceiverModeCard {
                objectName: "modeCardKeyboard"
                width: cards.cardWidth
                iconName: "keyboard"
                text: "Клавиатура"
                subtitle: selector.screenModel.keyboardSubtitle
                selected: selector.screenModel.mode === OutputModeScreenModel.Keyboard
                enabled: selector.screenModel.isSupported
                onClicked: selector.screenModel.selectMode(OutputModeScreenModel.Keyboard)
            }
            ReceiverModeCard {
                objectName: "modeCardSerialPort"
                width: cards.cardWidth
                iconName: "cable"
                text: "COM-порт"
                subtitle: selector.screenModel.serialPortSubtitle
                selected: selector.serialMode
                enabled: selector.screenModel.isSupported
                onClicked: selector.screenModel.selectMode(OutputModeScreenModel.SerialPort)
            }
        }

        // Side by side where the cards stand three in a row, the panel under the first card.
        GridLayout {
            columns: cards.wide ? 3 : 1
            columnSpacing: cards.spacing
            rowSpacing: Theme.spaceSmall
            Layout.fillWidth: true

            Rectangle {
                id: portPanel
                objectName: "portPanel"
                visible: selector.screenModel.isSupported
                implicitHeight: portRow.implicitHeight + 2 * Theme.spaceSmall
                radius: Theme.cornerMedium
                color: Theme.surfaceContainerLowest
                border.width: 1
                border.color: Theme.outlineVariant
                // Only a signal: the controls disable themselves.
                opacity: selector.serialMode ? 1 : 0.45
                Behavior on opacity { NumberAnimation { duration: 180 } }
                Layout.fillWidth: !cards.wide
                Layout.preferredWidth: cards.cardWidth
                Layout.alignment: Qt.AlignTop

                RowLayout {
                    id: portRow
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.spaceSmall }
                    spacing: Theme.spaceSmall

                    // Made anew whenever the selection or the list changes, so it always starts
                    // from the current selection.
                    Loader {
                        id: portPicker
                        sourceComponent: portPickerComponent
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        Connections {
                            target: selector.screenModel
                            function onPortPickerKeyChanged() {
                                portPicker.active = false
                                portPicker.active = true
                            }
                        }
                    }
                    IconToolButton {
                        objectName: "refreshButton"
                        tonal: true
                        iconName: "refresh"
                        label: "Обновить список портов"
                        busy: selector.screenModel.isRefreshingPorts
                        enabled: selector.serialMode && !selector.screenModel.isRefreshingPorts
                        onClicked: selector.screenModel.refreshSerialPorts()
                        Layout.alignment: Qt.AlignVCenter
                    }
                }
            }

            Flow {
                objectName: "keyboardOptions"
                spacing: Theme.spaceMedium
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                KeyAfterCodePicker { screenModel: selector.screenModel }
                GroupSeparatorPicker { screenModel: selector.screenModel }
            }

            ColumnLayout {
                visible: selector.screenModel.isSupported
                spacing: 0
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter

                Label {
                    objectName: "keyboardNote"
                    text: selector.screenModel.keyboardNote
                    visible: text !== ""
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySmall
                    color: Theme.textOnSurfaceVariant
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                RowLayout {
                    visible: selector.screenModel.keyboardProblem !== ""
                    spacing: Theme.spaceSmall
                    Layout.fillWidth: true
                    Label {
                        objectName: "keyboardProblem"
                        text: selector.screenModel.keyboardProblem
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySmall
                        color: Theme.error
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    AppTextButton {
                        objectName: "askKeyboardAccessButton"
                        visible: selector.screenModel.canAskForKeyboardAccess
                        text: "Спросить снова"
                        onClicked: selector.screenModel.askForKeyboardAccess()
                    }
                }
            }
        }
    }

    Component {
        id: portPickerComponent
        Item {
            implicitHeight: 40
            ComboBox {
                id: combo
                objectName: "portPicker"
                readonly property string hint: "Выберите порт"
                anchors.fill: parent
                topInset: 0
                bottomInset: 0
                flat: true
                model: selector.screenModel.availableSerialPorts
                currentIndex: selector.screenModel.availableSerialPorts.indexOf(selector.screenModel.selectedSerialPort)
                displayText: currentIndex < 0 ? hint : currentText
                enabled: selector.serialMode && selector.screenModel.availableSerialPorts.length > 0
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyLarge
                Material.foreground: currentIndex < 0 ? Theme.textOnSurfaceVariant : Theme.textOnSurface
                Accessible.name: "Последовательный порт"
                onActivated: index => selector.screenModel.selectSerialPort(textAt(index))
                background: Rectangle {
                    radius: Theme.cornerExtraSmall
                    color: "transparent"
                    border.width: combo.activeFocus ? 2 : 1
                    border.color: combo.activeFocus ? Theme.primary : Theme.outline
                }
            }
            Rectangle {
                x: 8
                y: -height / 2
                width: fieldLabel.implicitWidth + 8
                height: fieldLabel.implicitHeight
                color: Theme.surfaceContainerLowest
                Label {
                    id: fieldLabel
                    anchors.centerIn: parent
                    text: "Последовательный порт"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySmall
                    color: Theme.textOnSurfaceVariant
                }
            }
        }
    }
}
