import QtQuick
import Zantrel
import QtQuick.Controls

// Chooses the role of this copy.
AppPage {
    pageTitle: "Выберите режим"

    Column {
        anchors.centerIn: parent
        width: 300
        spacing: Theme.spaceLarge

        FilledButton {
            objectName: "receiverButton"
            text: "Приемник"
            width: parent.width
            onClicked: AppContext.router.go("/uid")
        }
        FilledButton {
            objectName: "sourceButton"
            text: "Источник"
            width: parent.width
            onClicked: AppContext.router.go("/target")
        }
    }
}
