import QtQuick
import Zantrel
import QtQuick.Controls
import QtQuick.Layouts

// The received codes, newest first, in a table that scrolls both ways inside its card.
Rectangle {
    id: table
    required property OutputModeScreenModel screenModel

    readonly property int margin: 24
    readonly property int columnSpacing: 40
    readonly property int timeWidth: 72
    readonly property int senderWidth: 210
    readonly property int codeWidth: 360
    readonly property int statusWidth: 130
    readonly property int copyWidth: 40
    readonly property real columnsWidth: 2 * margin + timeWidth + senderWidth + codeWidth + statusWidth + copyWidth
                                         + 4 * columnSpacing

    radius: 12
    color: Theme.surfaceContainerLowest
    border.width: 1
    border.color: Theme.outlineVariant

    ColumnLayout {
        objectName: "emptyTable"
        visible: table.screenModel.entryCount === 0
        anchors.centerIn: parent
        spacing: 12
        MaterialIcon {
            name: "qr_code"
            size: 48
            color: Theme.outline
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "emptyTableText"
            text: "Ожидаем QR-коды от источника"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium
            color: Theme.textOnSurfaceVariant
            Layout.alignment: Qt.AlignHCenter
        }
    }

    Flickable {
        id: sideways
        visible: table.screenModel.entryCount > 0
        anchors.fill: parent
        anchors.margins: 1
        clip: true
        contentWidth: Math.max(width, table.columnsWidth)
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.horizontal: ScrollBar {}

        Column {
            width: sideways.contentWidth
            height: sideways.height

            Row {
                height: 56
                leftPadding: table.margin
                spacing: table.columnSpacing
                Repeater {
                    model: [["Время", table.timeWidth], ["От кого", table.senderWidth], ["QR-код", table.codeWidth],
                            ["Результат", table.statusWidth], ["", table.copyWidth]]
                    Label {
                        required property var modelData
                        width: modelData[1]
                        height: 56
                        text: modelData[0]
                        verticalAlignment: Text.AlignVCenter
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.titleSmall
                        font.weight: Font.Medium
                        color: Theme.textOnSurface
                    }
                }
            }
            Rectangle {
                width: parent.width
                height: 1
                color: Theme.outlineVariant
            }
            ListView {
                id: rows
                objectName: "codesList"
                width: parent.width
                height: parent.height - 57
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: table.screenModel.entries
                ScrollBar.vertical: ScrollBar {}

                delegate: Item {
                    id: codeRow
                    required property int index
                    required property string time
                    required property string sender
                    required property string qrCode
                    required property string status
                    required property string statusLabel
                    required property string statusTooltip

                    objectName: "codeRow"
                    width: rows.width
                    height: 56

                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        leftPadding: table.margin
                        spacing: table.columnSpacing

                        Label {
                            objectName: "rowTime"
                            width: table.timeWidth
                            anchors.verticalCenter: parent.verticalCenter
                            text: codeRow.time
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.bodyMedium
                            color: Theme.textOnSurface
                        }
                        TextEdit {
                            objectName: "rowSender"
                            width: table.senderWidth
                            height: Math.min(implicitHeight, font.pixelSize * 1.5)
                            anchors.verticalCenter: parent.verticalCenter
                            clip: true
                            text: codeRow.sender
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.NoWrap
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.bodyMedium
                            color: Theme.textOnSurface
                            selectionColor: Theme.primaryContainer
                            selectedTextColor: Theme.textOnSurface
                        }
                        TextEdit {
                            objectName: "rowCode"
                            width: table.codeWidth
                            height: Math.min(implicitHeight, font.pixelSize * 3)
                            anchors.verticalCenter: parent.verticalCenter
                            clip: true
                            text: codeRow.qrCode
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.bodyMedium
                            color: Theme.textOnSurface
                            selectionColor: Theme.primaryContainer
                            selectedTextColor: Theme.textOnSurface
                        }
                        Item {
                            width: table.statusWidth
                            height: entryStatus.implicitHeight
                            anchors.verticalCenter: parent.verticalCenter
                            ReceivedEntryStatus {
                                id: entryStatus
                                objectName: "rowStatus"
                                status: codeRow.status
                                label: codeRow.statusLabel
                                tooltip: codeRow.statusTooltip
                            }
                        }
                        ToolButton {
                            objectName: "rowCopy"
                            width: table.copyWidth
                            height: table.copyWidth
                            anchors.verticalCenter: parent.verticalCenter
                            padding: 0
                            Accessible.name: "Скопировать QR-код"
                            ToolTip.text: "Скопировать QR-код"
                            ToolTip.visible: hovered
                            contentItem: MaterialIcon {
                                name: "content_copy"
                                size: 19
                                color: Theme.textOnSurfaceVariant
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            onClicked: table.screenModel.copyCode(codeRow.qrCode)
                        }
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: Theme.outlineVariant
                        visible: codeRow.index < rows.count - 1
                    }
                }
            }
        }
    }
}
