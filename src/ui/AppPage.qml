import QtQuick
import Zantrel
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A page with a title bar, and a back control when backAction is set.
Page {
    id: page
    property string pageTitle
    // What the back control does (a function); no back control when null.
    property var backAction: null
    // Controls at the title bar's end, for settings of the whole screen.
    property alias headerControls: headerEnd.data

    background: Rectangle { color: Theme.surface }

    header: ToolBar {
        visible: page.pageTitle.length > 0
        Material.background: Theme.surface
        Material.elevation: 0
        height: 64
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: page.backAction ? Theme.spaceExtraSmall : Theme.spaceLarge
            spacing: Theme.spaceExtraSmall
            IconToolButton {
                objectName: "backButton"
                visible: !!page.backAction
                label: "Назад"
                iconName: "arrow_back"
                iconColor: Theme.textOnSurface
                onClicked: page.backAction()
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
            RowLayout {
                id: headerEnd
                spacing: Theme.spaceSmall
                Layout.rightMargin: Theme.spaceLarge
            }
        }
    }
}
