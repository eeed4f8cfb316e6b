import QtQuick
import Zantrel
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A page with a title bar, and a back control when backPath is set.
Page {
    id: page
    property string pageTitle
    // Where the back control goes; none when empty.
    property string backPath

    background: Rectangle { color: Theme.surface }

    header: ToolBar {
        visible: page.pageTitle.length > 0
        Material.background: Theme.surface
        Material.elevation: 0
        height: 64
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: page.backPath.length > 0 ? Theme.spaceExtraSmall : Theme.spaceLarge
            spacing: Theme.spaceExtraSmall
            IconToolButton {
                objectName: "backButton"
                visible: page.backPath.length > 0
                label: "Назад"
                iconName: "arrow_back"
                iconColor: Theme.textOnSurface
                onClicked: AppContext.router.go(page.backPath)
            }
            Label {
                objectName: "pageTitle"
                text: page.pageTitle
                font.family: Theme.fontFamily
                font.pixelSize: Theme.titleLarge
                color: Theme.textOnSurface
                elide: Label.ElideRight
                Layout.fillWidth: true
            }
        }
    }
}
