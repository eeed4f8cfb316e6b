import QtQuick
import Zantrel
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts

// The output mode, the serial port, the last error and the table of received codes.
AppPage {
    id: screen
    pageTitle: "Приёмник"
    backAction: (function() { AppContext.router.go("/uid") })

    OutputModeScreenModel { id: receiver }
    headerControls: AutostartSwitch {}

    ColumnLayout {
        anchors.fill: parent
        anchors { leftMargin: Theme.spaceLarge; rightMargin: Theme.spaceLarge }
        anchors { topMargin: Theme.spaceMedium; bottomMargin: Theme.spaceMedium }
        spacing: Theme.spaceSmall

        OutputModeSelector {
            screenModel: receiver
            Layout.fillWidth: true
        }
        OutputPausedBanner {
            screenModel: receiver
            Layout.fillWidth: true
        }
        ReceiverErrorBanner {
            visible: receiver.lastError.length > 0
            message: receiver.lastError
            onCloseRequested: receiver.clearError()
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: Theme.spaceMedium
            Layout.fillWidth: true
            Label {
                text: "Принятые QR-коды"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.titleLarge
                color: Theme.textOnSurface
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                objectName: "entryCount"
                text: receiver.entryCount.toString()
                font.family: Theme.fontFamily
                font.pixelSize: Theme.titleMedium
                color: Theme.textOnSurfaceVariant
            }
            AppTextButton {
                objectName: "saveCsvButton"
                iconName: "file_download"
                text: "Сохранить в CSV…"
                iconOnly: screen.width < 640
                enabled: receiver.entryCount > 0
                onClicked: {
                    csvDialog.selectedFile = receiver.suggestedCsvFile()
                    csvDialog.open()
                }
            }
            AppTextButton {
                objectName: "clearButton"
                iconName: "delete_sweep"
                text: "Очистить"
                iconOnly: screen.width < 640
                enabled: receiver.entryCount > 0
                onClicked: clearDialog.open()
            }
        }
        ReceivedCodesTable {
            screenModel: receiver
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }

    ClearTableDialog {
        id: clearDialog
        entryCount: receiver.entryCount
        onConfirmed: receiver.clearEntries()
    }
    // The platform's own save dialog where it has one.
    FileDialog {
        id: csvDialog
        objectName: "csvDialog"
        title: "Сохранить таблицу в CSV"
        fileMode: FileDialog.SaveFile
        nameFilters: ["Таблица CSV (*.csv)"]
        defaultSuffix: "csv"
        onAccepted: receiver.saveCsv(selectedFile)
    }
    Connections {
        target: receiver
        function onNotice(text) { snackBars.show(text) }
    }
    SnackBarQueue {
        id: snackBars
        objectName: "snackBars"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
    }
}
