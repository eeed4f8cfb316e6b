import QtQuick
import Zantrel
import QtQuick.Controls
import QtQuick.Layouts

// This run's codes, newest first, each with what became of it: the person scanning sees at a
// glance which scan went and which did not.
ColumnLayout {
    id: list
    spacing: Theme.spaceExtraSmall
    visible: sentCodes.count > 0

    SentCodesModel { id: sentCodesModel }

    Label {
        text: "Отправленные коды"
        font.family: Theme.fontFamily
        font.pixelSize: Theme.titleSmall
        font.weight: Font.Medium
        color: Theme.textOnSurface
        Layout.topMargin: Theme.spaceSmall
    }

    Repeater {
        id: sentCodes
        model: sentCodesModel

        RowLayout {
            id: row
            required property int index
            required property string code
            required property string time
            required property string status
            required property string statusText
            readonly property color tint: status === "failed" || status === "receiverFailed" ? Theme.error
                                        : status === "delivered" ? Theme.success : Theme.primary

            objectName: "sentCode" + index
            spacing: Theme.spaceSmall
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: row.time + " " + row.code + ": " + row.statusText

            Label {
                text: row.time
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySmall
                color: Theme.textOnSurfaceVariant
                Layout.alignment: Qt.AlignTop
            }
            MaterialIcon {
                size: 16
                color: row.tint
                name: row.status === "failed" || row.status === "receiverFailed" ? "error_outline"
                    : row.status === "delivered" ? "check_circle" : "schedule"
                Layout.alignment: Qt.AlignTop
            }
            ColumnLayout {
                spacing: 0
                Layout.fillWidth: true
                // One line of it: the list is for glancing at.
                CodeText {
                    id: codeText
                    objectName: "sentCodeText"
                    code: row.code
                    wrapMode: TextEdit.NoWrap
                    clip: true
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.ceil(codeMetrics.height)
                    FontMetrics { id: codeMetrics; font: codeText.font }
                }
                Label {
                    objectName: "sentCodeStatus"
                    // A receiver's reason is a peer's text: never read as markup.
                    text: row.statusText
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySmall
                    color: row.tint
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
    }
}
