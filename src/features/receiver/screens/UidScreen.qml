import QtQuick
import Zantrel
import QtQuick.Controls
import QtQuick.Layouts

// This device's UID as a QR code and as text, for a source to scan or copy.
AppPage {
    id: screen
    pageTitle: "Приёмник"
    backAction: (function() { AppContext.router.go("/start") })

    readonly property string uid: AppContext.uid
    readonly property bool hasUid: uid.length > 0

    component MissingUidMessage: Rectangle {
        implicitHeight: missingText.implicitHeight + 2 * Theme.spaceLarge
        radius: Theme.cornerMedium
        color: Theme.errorContainer
        Label {
            id: missingText
            objectName: "missingUidMessage"
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: Theme.spaceLarge }
            text: "Сервер не вернул UID устройства."
            color: Theme.textOnErrorContainer
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }

    CentredCard {
        anchors.fill: parent
        maxWidth: 520

        Label {
            objectName: "uidTitle"
            text: "Подключение источника"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headlineSmall
            color: Theme.textOnSurface
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            text: "Покажите этот QR-код устройству-источнику. В нём находится публичный UID этого устройства."
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium
            color: Theme.textOnSurfaceVariant
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Rectangle {
            objectName: "qrPanel"
            visible: screen.hasUid
            implicitWidth: 240
            implicitHeight: 240
            radius: Theme.cornerMedium
            color: "white"
            border.color: Theme.outlineVariant
            Accessible.role: Accessible.Graphic
            Accessible.name: "QR-код публичного UID устройства"
            Layout.alignment: Qt.AlignHCenter
            QrCodeView {
                objectName: "qrCode"
                anchors.fill: parent
                quietMargin: 10
                text: screen.uid
            }
        }
        TextEdit {
            objectName: "uidText"
            visible: screen.hasUid
            text: "UID: " + screen.uid
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySmall
            color: Theme.textOnSurface
            selectionColor: Theme.primaryContainer
            selectedTextColor: Theme.textOnSurface
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WrapAnywhere
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Layout.fillWidth: true
        }
        MissingUidMessage {
            visible: !screen.hasUid
            Layout.fillWidth: true
        }
        FilledButton {
            objectName: "continueButton"
            text: "Продолжить"
            iconName: "arrow_forward"
            enabled: screen.hasUid
            onClicked: AppContext.router.go("/mode")
            Layout.fillWidth: true
        }
    }
}
