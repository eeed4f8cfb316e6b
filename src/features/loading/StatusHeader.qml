import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A round badge beside a title and a subtitle.
RowLayout {
    id: header
    property color badgeColor
    property alias badge: badgeContent.data
    property string title
    property string subtitle

    spacing: Theme.spaceLarge

    Rectangle {
        Layout.alignment: Qt.AlignTop
        implicitWidth: 56
        implicitHeight: 56
        radius: width / 2
        color: header.badgeColor
        Item {
            id: badgeContent
            anchors.fill: parent
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: Theme.spaceExtraSmall
        Label {
            objectName: "statusTitle"
            text: header.title
            font.family: Theme.fontFamily
            font.pixelSize: Theme.titleLarge
            color: Theme.textOnSurface
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "statusSubtitle"
            text: header.subtitle
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium
            color: Theme.textOnSurfaceVariant
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
