import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Why no attempt follows, or when the next one comes; the button only once nothing is pending.
ColumnLayout {
    id: section
    property string attemptsText
    property bool waitingForAutomaticRetry
    signal retry()

    spacing: Theme.spaceLarge

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spaceMedium
        MaterialIcon {
            Layout.alignment: Qt.AlignTop
            name: section.waitingForAutomaticRetry ? "schedule" : "info_outline"
            size: 20
            color: Theme.textOnSurfaceVariant
        }
        Label {
            objectName: "attemptsText"
            text: section.attemptsText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium
            color: Theme.textOnSurfaceVariant
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    Loader {
        Layout.fillWidth: true
        active: !section.waitingForAutomaticRetry
        visible: active
        sourceComponent: FilledButton {
            objectName: "retryButton"
            text: "Повторить"
            iconName: "refresh"
            onClicked: section.retry()
        }
    }
}
