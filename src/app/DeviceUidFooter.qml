import QtQuick
import Zantrel
import QtQuick.Controls
import QtQuick.Layouts

// This device's UID under every screen, with a copy button.
Rectangle {
    id: footer
    required property string uid

    implicitHeight: row.implicitHeight + 16
    color: Theme.surfaceContainer

    DeviceUidFooterModel { id: model }

    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 1
        color: Theme.outlineVariant
    }

    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 16 }
        spacing: Theme.spaceSmall

        Item { Layout.fillWidth: true }
        MaterialIcon {
            name: "fingerprint"
            size: 18
            color: Theme.textOnSurfaceVariant
        }
        Label {
            objectName: "footerUid"
            text: "UUID: " + footer.uid
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySmall
            color: Theme.textOnSurfaceVariant
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
            // Its natural width when there is room, less (two lines, then an ellipsis) when not.
            Layout.fillWidth: true
            Layout.maximumWidth: Math.ceil(implicitWidth)
        }
        AppTextButton {
            objectName: "copyButton"
            text: model.copied ? "Скопировано" : "Копировать"
            iconName: model.copied ? "check" : "content_copy"
            onClicked: model.copyUid(footer.uid)
        }
        Item { Layout.fillWidth: true }
    }
}
