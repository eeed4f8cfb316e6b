import QtQuick
import QtQuick.Controls

// Notices at the bottom of a page, one at a time: each is shown for `duration` ms, and those
// asked for meanwhile wait their turn.
Item {
    id: queue
    property int duration: 4000
    property var waiting: []
    readonly property int waitingCount: waiting.length
    property string currentText

    implicitHeight: bar.height + 2 * Theme.spaceLarge

    function show(text) {
        waiting = waiting.concat([text])
        if (!timer.running) {
            showNext()
        }
    }

    function showNext() {
        if (waiting.length === 0) {
            return
        }
        currentText = waiting[0]
        waiting = waiting.slice(1)
        timer.restart()
    }

    Timer {
        id: timer
        interval: queue.duration
        onTriggered: queue.showNext()
    }

    Rectangle {
        id: bar
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Theme.spaceLarge
        width: Math.min(parent.width - 2 * Theme.spaceLarge, Math.max(344, message.implicitWidth + 2 * Theme.spaceLarge))
        height: message.implicitHeight + 28
        radius: Theme.cornerExtraSmall
        color: Theme.inverseSurface
        opacity: timer.running ? 1 : 0
        visible: timer.running || opacity > 0
        Behavior on opacity { NumberAnimation { duration: 150 } }

        Label {
            id: message
            objectName: "snackBarText"
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: Theme.spaceLarge; rightMargin: Theme.spaceLarge }
            text: queue.currentText
            color: Theme.textOnInverseSurface
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium
            wrapMode: Text.Wrap
            Accessible.role: Accessible.AlertMessage
        }
    }
}
