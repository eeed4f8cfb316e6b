import QtQuick
import Zantrel
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// Enters code data, typed or from a scanner that types, and sends it to the selected receiver.
AppPage {
    id: page
    pageTitle: "Источник"
    backAction: (function() { AppContext.router.go("/target") })

    ScannerScreenModel {
        id: screenModel
        // A send that ended gives the field back, focused, for the next scan.
        onSendingChanged: if (!sending) codeField.focusInput()
    }
    // Scans typed before anyone clicks go into the field.
    Component.onCompleted: codeField.focusInput()

    CentredCard {
        anchors.fill: parent
        maxWidth: 560

        MaterialIcon {
            name: "qr_code_scanner"
            size: 56
            color: Theme.primary
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "Отправка данных кода"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headlineSmall
            color: Theme.textOnSurface
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "receiverLine"
            text: screenModel.receiverText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySmall
            color: Theme.textOnSurfaceVariant
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WrapAnywhere
            Layout.fillWidth: true
        }

        OutlinedTextField {
            id: codeField
            objectName: "codeField"
            label: "Данные кода"
            hint: "Отсканируйте QR, Data Matrix, штрихкод или введите данные"
            supportingText: screenModel.sendOnEnter ? "Enter отправляет код, Shift+Enter — перенос строки" : ""
            errorText: screenModel.codeError
            multiline: true
            enterAccepts: screenModel.sendOnEnter
            acceptsGroupSeparator: true
            minimumLines: 2
            maximumLines: 5
            // Scans keep coming while others are sent when Enter sends.
            enabled: !screenModel.sending || screenModel.sendOnEnter
            text: screenModel.code
            onTextChanged: screenModel.code = text
            onAccepted: screenModel.sendScan()
            Layout.fillWidth: true
        }
        OutlinedButton {
            objectName: "cameraButton"
            text: "Сканировать камерой"
            iconName: "photo_camera"
            enabled: !screenModel.sending || screenModel.sendOnEnter
            Layout.fillWidth: true
            onClicked: snackBars.show("Сканирование камерой пока недоступно на Windows и Linux. Введите содержимое кода вручную.")
        }
        FilledButton {
            readonly property bool waiting: screenModel.sending && !screenModel.sendOnEnter
            objectName: "sendButton"
            text: waiting ? "Ждём подтверждение…" : "Отправить"
            iconName: "send"
            busy: waiting
            enabled: !waiting
            Layout.fillWidth: true
            onClicked: {
                screenModel.send()
                codeField.focusInput()
            }
        }

        Switch {
            objectName: "sendOnEnterSwitch"
            text: "Отправлять по Enter"
            checked: screenModel.sendOnEnter
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium
            Material.accent: Theme.primary
            onToggled: {
                screenModel.sendOnEnter = checked
                codeField.focusInput()
            }
        }
        // Fades in and out over 200 ms; takes no room while hidden.
        Item {
            id: deliveredNotice
            objectName: "deliveredNotice"
            opacity: screenModel.delivered ? 1 : 0
            visible: opacity > 0
            implicitHeight: visible ? deliveredRow.implicitHeight : 0
            Layout.fillWidth: true
            Behavior on opacity { NumberAnimation { duration: 200 } }

            RowLayout {
                id: deliveredRow
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: Theme.spaceSmall
                MaterialIcon {
                    name: "check_circle"
                    color: Theme.success
                }
                Label {
                    objectName: "deliveredText"
                    text: "Доставлено"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodyLarge
                    font.weight: Font.Medium
                    color: Theme.success
                }
            }
        }

        Label {
            objectName: "errorLine"
            visible: screenModel.errorText.length > 0
            text: screenModel.errorText
            color: Theme.error
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        SentCodesList {
            objectName: "sentCodes"
            Layout.fillWidth: true
        }
    }

    SnackBarQueue {
        id: snackBars
        objectName: "snackBars"
        duration: screenModel.cameraNoticeMs
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
    }
}
