import QtQuick
import Zantrel
import QtQuick.Controls
import QtQuick.Layouts

// The received codes, newest first, in a table inside its card. The code column takes the width
// the card leaves over, so the table scrolls sideways only when the card is narrower than the
// columns need; its rows scroll under a fixed header, the scroll bar inside the card.
Rectangle {
    id: table
    objectName: "codesTable"
    required property OutputModeScreenModel screenModel

    // A narrow card drops the sender's column, then the time's: the code and its result always
    // stay in view (the row's accessible name keeps them all).
    readonly property bool showsSender: width >= 900
    readonly property bool showsTime: width >= 560
    readonly property int margin: showsTime ? Theme.spaceLarge : Theme.spaceSmall
    readonly property int columnSpacing: showsSender ? Theme.spaceExtraLarge : showsTime ? Theme.spaceMedium : Theme.spaceSmall
    readonly property int timeWidth: showsTime ? 72 : 0
    readonly property int senderWidth: showsSender ? 210 : 0
    readonly property int minimumCodeWidth: showsSender ? 360 : 100
    readonly property int statusWidth: showsTime ? 130 : 110
    readonly property int copyWidth: 40
    readonly property int headerHeight: 40
    readonly property int rowHeight: 40
    readonly property int shownColumns: 3 + (showsTime ? 1 : 0) + (showsSender ? 1 : 0)
    readonly property real fixedWidth: 2 * margin + timeWidth + senderWidth + statusWidth + copyWidth
                                       + (shownColumns - 1) * columnSpacing
    readonly property real codeWidth: Math.max(minimumCodeWidth, sideways.width - fixedWidth)
    readonly property var headers: ["Время", "От кого", "QR-код", "Результат", ""]

    radius: Theme.cornerMedium
    color: Theme.surfaceContainerLowest
    border.width: 1
    border.color: Theme.outlineVariant

    ColumnLayout {
        objectName: "emptyTable"
        visible: table.screenModel.entryCount === 0
        anchors.centerIn: parent
        spacing: Theme.spaceMedium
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
        objectName: "tableViewport"
        visible: table.screenModel.entryCount > 0
        anchors.fill: parent
        anchors.margins: 1
        clip: true
        contentWidth: table.fixedWidth + table.codeWidth
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.horizontal: ScrollBar {}

        Column {
            width: sideways.contentWidth
            height: sideways.height

            Row {
                height: table.headerHeight
                leftPadding: table.margin
                spacing: table.columnSpacing
                Repeater {
                    model: [table.timeWidth, table.senderWidth, table.codeWidth, table.statusWidth, table.copyWidth]
                    Label {
                        required property int index
                        required property real modelData
                        visible: modelData > 0
                        width: modelData
                        height: table.headerHeight
                        text: table.headers[index]
                        verticalAlignment: Text.AlignVCenter
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.titleSmall
                        font.weight: Font.Medium
                        color: Theme.textOnSurface
                        Accessible.role: Accessible.ColumnHeader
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
                height: parent.height - table.headerHeight - 1
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: table.screenModel.entries
                Accessible.role: Accessible.Table
                Accessible.name: "Принятые QR-коды"
                // Shown at the card's right edge, wherever the table is scrolled sideways.
                ScrollBar.vertical: ScrollBar {
                    objectName: "rowsScrollBar"
                    parent: table
                    x: table.width - width - 1
                    y: table.headerHeight + 2
                    height: rows.height
                }

                delegate: ReceivedCodeRow {
                    columns: table
                    width: rows.width
                    last: index === rows.count - 1
                }
            }
        }
    }
}
