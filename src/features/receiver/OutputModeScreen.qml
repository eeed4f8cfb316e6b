import QtQuick
import Zantrel
import QtQuick.Controls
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
            IconToolButton {
                objectName: "clearButton"
                tonal: true
                iconName: "delete_sweep"
                label: "Очистить таблицу"
                enabled: receiver.entryCount > 0
                onClicked: receiver.clearEntries()
            }
        }
        ReceivedCodesTable {
            screenModel: receiver
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
