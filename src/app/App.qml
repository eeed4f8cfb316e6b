import QtQuick
import Zantrel
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The root: the status screen while not connected, otherwise the routed screen with the
// device's UID under it. Leaving "connected" unloads the routed screen, disposing its model.
ApplicationWindow {
    id: window
    width: 1024
    height: 720
    visible: true
    title: Qt.application.displayName
    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.textOnSurface
    font.family: Theme.fontFamily

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Loader {
            id: content
            objectName: "content"
            Layout.fillWidth: true
            Layout.fillHeight: true
            source: AppContext.connected ? AppContext.router.screen : "qrc:/Zantrel/LoadingScreen.qml"
        }

        Loader {
            objectName: "footer"
            Layout.fillWidth: true
            active: AppContext.uid.length > 0
            sourceComponent: DeviceUidFooter {
                uid: AppContext.uid
            }
        }
    }
}
