import QtQuick
import QtQuick.Controls

// One row of the received codes table; each cell is read by assistive technology as a cell
// with its column's header as description.
Item {
    id: codeRow
    required property int index
    required property string time
    required property string date
    required property string sender
    required property string qrCode
    required property string status
    required property string statusLabel
    required property string statusTooltip
    // The table: its column widths and its model.
    required property var columns
    property bool last: false

    readonly property bool failed: status === "outputFailed"

    objectName: "codeRow"
    // A failed row shows its reason under the code, in view and read with the row.
    height: columns.rowHeight + (failed ? reasonText.height : 0)
    Accessible.role: Accessible.Row
    Accessible.name: [date.length > 0 ? date + " " + time : time, sender, qrCode, failed ? statusTooltip : statusLabel].join(", ")

    Row {
        anchors.verticalCenter: parent.verticalCenter
        leftPadding: codeRow.columns.margin
        spacing: codeRow.columns.columnSpacing

        // A text item always reports itself as static text: the cell is the item around it.
        Item {
            objectName: "rowTime"
            readonly property string text: codeRow.date.length > 0 ? codeRow.date + " " + codeRow.time : codeRow.time
            visible: width > 0
            width: codeRow.columns.timeWidth
            height: timeCell.height
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Cell
            Accessible.name: text
            Accessible.description: codeRow.columns.headers[0]
            // A row from another day says which, under its time.
            Column {
                id: timeCell
                Label {
                    text: codeRow.time
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodyMedium
                    color: Theme.textOnSurface
                    Accessible.ignored: true
                }
                Label {
                    objectName: "rowDate"
                    visible: codeRow.date.length > 0
                    text: codeRow.date
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySmall
                    color: Theme.textOnSurfaceVariant
                    Accessible.ignored: true
                }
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
        Column {
            width: codeRow.columns.codeWidth
            anchors.verticalCenter: parent.verticalCenter
            CodeText {
                objectName: "rowCode"
                width: parent.width
                // At most two lines.
                height: Math.min(implicitHeight, 2 * senderText.height)
                clip: true
                code: codeRow.qrCode
                wrapMode: TextEdit.Wrap
                Accessible.role: Accessible.Cell
                Accessible.name: codeRow.qrCode
                Accessible.description: codeRow.columns.headers[2]
            }
            Label {
                id: reasonText
                objectName: "rowReason"
                visible: codeRow.failed
                width: parent.width
                height: visible ? implicitHeight : 0
                text: codeRow.statusTooltip
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySmall
                color: Theme.error
                Accessible.ignored: true
            }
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
