import QtQuick
import Zantrel
import QtQuick.Controls
import QtQuick.Layouts

// Chooses the receiver: typed, pasted, or one of the last receivers a code was delivered to.
AppPage {
    id: page
    pageTitle: "Источник"
    backAction: (function() { AppContext.router.go("/start") })

    TargetDeviceScreenModel { id: screenModel }

    function proceed() {
        if (screenModel.proceed()) {
            AppContext.router.go("/scanner")
        }
    }

    CentredCard {
        anchors.fill: parent
        maxWidth: 520

        MaterialIcon {
            name: "send_to_mobile"
            size: 56
            color: Theme.primary
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "Кому отправлять данные?"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headlineSmall
            color: Theme.textOnSurface
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            text: "Введите публичный UID устройства-приёмника или отсканируйте его QR-код."
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium
            color: Theme.textOnSurfaceVariant
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        ColumnLayout {
            objectName: "recentUids"
            visible: screenModel.recentUids.length > 0
            spacing: Theme.spaceExtraSmall
            Layout.fillWidth: true

            Label {
                text: "Последние получатели"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.titleSmall
                font.weight: Font.Medium
                color: Theme.textOnSurface
            }
            Repeater {
                model: screenModel.recentUids
                delegate: OutlinedButton {
                    required property string modelData
                    required property int index
                    objectName: "recentUid" + index
                    text: modelData
                    iconName: "history"
                    implicitHeight: 36
                    Layout.fillWidth: true
                    onClicked: screenModel.selectRecentUid(modelData)
                }
            }
        }

        OutlinedTextField {
            objectName: "uidField"
            label: "UID получателя"
            supportingText: "UUID из QR-кода устройства-приёмника"
            errorText: screenModel.uidError
            leadingIconName: "badge"
            text: screenModel.uid
            onTextChanged: screenModel.uid = text
            onAccepted: page.proceed()
            Layout.fillWidth: true
        }
        OutlinedButton {
            objectName: "scanQrButton"
            text: "Сканировать QR-код"
            iconName: "qr_code_scanner"
            Layout.fillWidth: true
            onClicked: snackBars.show("Сканирование камерой пока недоступно на Windows и Linux. Введите UID получателя вручную.")
        }
        FilledButton {
            objectName: "continueButton"
            text: "Продолжить"
            iconName: "arrow_forward"
            Layout.fillWidth: true
            onClicked: page.proceed()
        }
    }

    SnackBarQueue {
        id: snackBars
        objectName: "snackBars"
        duration: screenModel.cameraNoticeMs
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
    }
}
