import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The receiver's last error, until it is closed.
Rectangle {
    id: banner
    property string message
    signal closeRequested()

    implicitHeight: Math.max(row.implicitHeight, 40)
    radius: Theme.cornerMedium
    color: Theme.errorContainer
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message

    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
        anchors { leftMargin: Theme.spaceLarge; rightMargin: 0 }
        spacing: Theme.spaceMedium
        MaterialIcon {
            name: "error_outline"
            color: Theme.textOnErrorContainer
        }
        Label {
            objectName: "errorBannerText"
            text: banner.message
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium
            color: Theme.textOnErrorContainer
            wrapMode: Text.Wrap
            topPadding: Theme.spaceSmall
            bottomPadding: Theme.spaceSmall
            Layout.fillWidth: true
        }
        IconToolButton {
            objectName: "errorBannerClose"
            label: "Закрыть"
            iconName: "close"
            iconColor: Theme.textOnErrorContainer
            onClicked: banner.closeRequested()
        }
    }
}
