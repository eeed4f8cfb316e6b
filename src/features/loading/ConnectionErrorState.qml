import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

StatusCard {
    id: view
    property string attemptsText
    property bool waitingForAutomaticRetry
    signal retry()

    function freeze() {
        viewKey = viewKey
        title = title
        subtitle = subtitle
        attemptsText = attemptsText
        waitingForAutomaticRetry = waitingForAutomaticRetry
    }

    ColumnLayout {
        width: parent.width
        spacing: 0

        StatusHeader {
            Layout.fillWidth: true
            badgeColor: Theme.errorContainer
            title: view.title
            subtitle: view.subtitle
            badge: MaterialIcon {
                anchors.centerIn: parent
                name: "wifi_off"
                color: Theme.textOnErrorContainer
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 1
                color: Theme.outlineVariant
            }
        }

        RetrySection {
            Layout.fillWidth: true
            attemptsText: view.attemptsText
            waitingForAutomaticRetry: view.waitingForAutomaticRetry
            onRetry: view.retry()
        }
    }
}
