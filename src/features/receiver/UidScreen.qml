import QtQuick
import Zantrel
import QtQuick.Controls
import QtQuick.Layouts

// This device's UID as a QR code and as text, for a source to scan or copy.
AppPage {
    id: screen
    pageTitle: "Приёмник"
    backPath: "/start"

    readonly property string uid: AppContext.uid
    readonly property bool hasUid: uid.length > 0

    component MissingUidMessage: Rectangle {
        implicitHeight: missingText.implicitHeight + 32
        radius: 12
        color: Theme.errorContainer
        Label {
            id: missingText
            objectName: "missingUidMessage"
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 16 }
            text: "Сервер не вернул UID устройства."
            color: Theme.textOnErrorContainer
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }

    // At least as tall as the view, so a short card sits in the middle. The scroll bar floats
    // over the content, so the card's width never depends on its own height.
    Flickable {
        id: scroll
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, card.height + 48)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Item {
            width: scroll.width
            height: scroll.contentHeight

            Rectangle {
                id: card
                width: Math.min(520, scroll.width - 32)
                height: content.implicitHeight + 48
                anchors.centerIn: parent
                radius: 12
                color: Theme.surfaceContainer

                ColumnLayout {
                    id: content
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
                    spacing: 16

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
                        radius: 12
                        color: "white"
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
        }
    }
}
