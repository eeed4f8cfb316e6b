import QtQuick
import Zantrel
import QtQuick.Controls

// Shown for a path without a route; only an initial route from the host can lead here.
AppPage {
    pageTitle: "Страница не найдена"

    Column {
        anchors.centerIn: parent
        spacing: Theme.spaceLarge
        Label {
            objectName: "notFoundText"
            text: "Нет экрана для адреса " + AppContext.router.location
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyLarge
            color: Theme.textOnSurfaceVariant
        }
        FilledButton {
            text: "На главную"
            anchors.horizontalCenter: parent.horizontalCenter
            onClicked: AppContext.router.go("/start")
        }
    }
}
