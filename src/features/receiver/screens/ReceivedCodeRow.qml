import QtQuick
import QtQuick.Controls

// One row of the received codes table; each cell is read by assistive technology as a cell
// with its column's header as description.
Item {
    id: codeRow
    required property int index
    required property string time
    required property string sender
    required property string qrCode
    required property string status
    required property string statusLabel
    required property string statusTooltip
    // The table: its column widths and its model.
    required property var columns
    property bool last: false

    objectName: "codeRow"
    height: columns.rowHeight
    Accessible.role: Accessible.Row
    Accessible.name: [time, sender, qrCode, statusLabel].join(", ")

    Row {
        anchors.verticalCenter: parent.verticalCenter
        leftPadding: codeRow.columns.margin
        spacing: codeRow.columns.columnSpacing

        // A text item always reports itself as static text: the cell is the item around it.
        Item {
            objectName: "rowTime"
            readonly property string text: codeRow.time
            visible: width > 0
            width: codeRow.columns.timeWidth
            height: timeText.height
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Cell
            Accessible.name: text
            Accessible.description: codeRow.columns.headers[0]
            Label {
                id: timeText
                text: codeRow.time
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyMedium
                color: Theme.textOnSurface
                Accessible.ignored: true
            }
        }
        // A UID longer than the column is elided in the middle; the tool tip holds it whole,
        // and so does the text while it has the focus, for selecting and copying.
        Item {
            objectName: "rowSender"
            readonly property string text: codeRow.sender
            visible: width > 0
            width: codeRow.columns.senderWidth
            height: senderText.height
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Cell
            Accessible.name: text
            Accessible.description: codeRow.columns.headers[1]
            HoverHandler { id: senderHover }
            ToolTip.text: codeRow.sender
            ToolTip.visible: senderHover.hovered && senderMetrics.elidedText !== codeRow.sender
            ToolTip.delay: 500

            TextMetrics {
                id: senderMetrics
                font: senderText.font
                text: codeRow.sender
                elide: Text.ElideMiddle
                elideWidth: codeRow.columns.senderWidth
            }
            TextEdit {
                id: senderText
                objectName: "rowSenderText"
                width: parent.width
                height: Math.ceil(senderMetrics.height)
                clip: true
                text: activeFocus ? codeRow.sender : senderMetrics.elidedText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.NoWrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyMedium
                color: Theme.textOnSurface
                selectionColor: Theme.primaryContainer
                selectedTextColor: Theme.textOnSurface
                Accessible.ignored: true
            }
        }
        CodeText {
            objectName: "rowCode"
            width: codeRow.columns.codeWidth
            // At most two lines.
            height: Math.min(implicitHeight, 2 * senderText.height)
            anchors.verticalCenter: parent.verticalCenter
            clip: true
            code: codeRow.qrCode
            wrapMode: TextEdit.Wrap
            Accessible.role: Accessible.Cell
            Accessible.name: codeRow.qrCode
            Accessible.description: codeRow.columns.headers[2]
        }
        Item {
            width: codeRow.columns.statusWidth
            height: entryStatus.implicitHeight
            anchors.verticalCenter: parent.verticalCenter
            ReceivedEntryStatus {
                id: entryStatus
                objectName: "rowStatus"
                status: codeRow.status
                label: codeRow.statusLabel
                tooltip: codeRow.statusTooltip
                Accessible.role: Accessible.Cell
                Accessible.description: codeRow.columns.headers[3] + ": " + codeRow.statusTooltip
            }
        }
        IconToolButton {
            objectName: "rowCopy"
            anchors.verticalCenter: parent.verticalCenter
            label: "Скопировать QR-код"
            iconName: "content_copy"
            iconSize: 19
            onClicked: codeRow.columns.screenModel.copyCode(codeRow.qrCode)
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.outlineVariant
        visible: !codeRow.last
    }
}
