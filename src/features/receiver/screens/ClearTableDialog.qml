import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Asks before the table goes: its rows leave the window and the kept history together.
Dialog {
    id: dialog
    objectName: "clearDialog"
    required property int entryCount
    signal confirmed()

    anchors.centerIn: Overlay.overlay
    width: Math.min(420, parent ? parent.width - 2 * Theme.spaceExtraLarge : 420)
    modal: true
    padding: Theme.spaceExtraLarge
    topPadding: Theme.spaceExtraLarge
    title: "Очистить таблицу?"

    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
    }
    header: Label {
        text: dialog.title
        padding: Theme.spaceExtraLarge
        bottomPadding: 0
        font.family: Theme.fontFamily
        font.pixelSize: Theme.headlineSmall
        color: Theme.textOnSurface
        wrapMode: Text.Wrap
    }
    contentItem: Label {
        objectName: "clearDialogText"
        text: "Все принятые коды (" + dialog.entryCount + ") будут удалены из таблицы и из сохранённой истории. Это нельзя отменить."
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodyMedium
        color: Theme.textOnSurfaceVariant
        wrapMode: Text.Wrap
    }
    footer: RowLayout {
        spacing: Theme.spaceSmall
        Item { Layout.fillWidth: true }
        AppTextButton {
            objectName: "clearCancelButton"
            text: "Отмена"
            onClicked: dialog.reject()
        }
        AppTextButton {
            objectName: "clearConfirmButton"
            text: "Очистить"
            onClicked: {
                dialog.confirmed()
                dialog.accept()
            }
        }
        Item { implicitWidth: Theme.spaceMedium }
    }
}
