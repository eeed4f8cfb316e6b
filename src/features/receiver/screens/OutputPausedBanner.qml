import QtQuick
import Zantrel
import QtQuick.Controls
import QtQuick.Layouts

// Shown while output is paused (from the tray): codes are listed and not output until resumed.
Rectangle {
    id: banner
    required property OutputModeScreenModel screenModel

    visible: screenModel.isOutputPaused && screenModel.mode !== OutputModeScreenModel.None
    implicitHeight: Math.max(row.implicitHeight, 40)
    radius: Theme.cornerMedium
    color: Theme.secondaryContainer
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text.text

    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
        anchors { leftMargin: Theme.spaceLarge; rightMargin: Theme.spaceSmall }
        spacing: Theme.spaceMedium
        MaterialIcon {
            name: "pause_circle"
            color: Theme.textOnSecondaryContainer
        }
        Label {
            id: text
            objectName: "outputPausedText"
            text: "Вывод приостановлен: новые коды только добавляются в таблицу"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium
            color: Theme.textOnSecondaryContainer
            wrapMode: Text.Wrap
            topPadding: Theme.spaceSmall
            bottomPadding: Theme.spaceSmall
            Layout.fillWidth: true
        }
        AppTextButton {
            objectName: "resumeOutputButton"
            iconName: "play_arrow"
            text: "Возобновить"
            onClicked: banner.screenModel.setOutputPaused(false)
        }
    }
}
