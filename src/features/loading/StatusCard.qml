import QtQuick
import QtQuick.Controls

// What every status view has; the views take turns on one card. freeze() keeps what a view
// shows while it fades out.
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
    padding: 0
    background: null
}
