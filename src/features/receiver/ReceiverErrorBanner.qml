import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The receiver's last error, until it is closed.
Rectangle {
    id: banner
    property string message
    signal closeRequested()

    implicitHeight: row.implicitHeight + 16
    radius: 12
    color: Theme.errorContainer

    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 16; rightMargin: 4 }
        spacing: 12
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
            Layout.fillWidth: true
        }
        ToolButton {
            objectName: "errorBannerClose"
            Accessible.name: "Закрыть"
            ToolTip.text: "Закрыть"
            ToolTip.visible: hovered
            contentItem: MaterialIcon {
                name: "close"
                color: Theme.textOnErrorContainer
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: banner.closeRequested()
        }
    }
}
