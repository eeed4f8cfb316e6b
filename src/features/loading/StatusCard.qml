import QtQuick
import QtQuick.Controls

// The card every status view stands on. freeze() keeps what it shows while it fades out.
Pane {
    id: card
    property string viewKey
    property string title
    property string subtitle

    function freeze() {
        viewKey = viewKey
        title = title
        subtitle = subtitle
    }

    objectName: "statusView"
    width: StackView.view ? StackView.view.width : implicitWidth
    padding: 24
    background: Rectangle {
        radius: 12
        color: Theme.surfaceContainerLowest
        border.color: Theme.outlineVariant
    }
}
