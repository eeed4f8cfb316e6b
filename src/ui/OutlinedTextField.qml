import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A Material 3 outlined text field: label on the outline, hint while empty, optional leading
// icon, supporting text under it that an error text replaces. One line by default, where Enter
// emits accepted(); with multiline, Enter inserts a line break and the field grows from
// minimumLines to maximumLines, then scrolls. With enterAccepts too, Enter emits accepted()
// and Shift+Enter inserts the line break. With acceptsGroupSeparator, Ctrl+] puts in the GS
// character (U+001D), as a wedge scanner sends it between a marking code's fields; the text
// controls take no control character from keys on their own.
ColumnLayout {
    id: field
    property alias text: input.text
    property string label
    property string hint
    property string supportingText
    property string errorText
    property string leadingIconName
    property bool multiline: false
    property bool enterAccepts: false
    property bool acceptsGroupSeparator: false
    property int minimumLines: 1
    property int maximumLines: 1
    // The colour behind the field, which the label's gap in the outline shows.
    property color notchColor: Theme.surfaceContainerLowest
    readonly property bool hasError: errorText.length > 0
    signal accepted()

    spacing: Theme.spaceExtraSmall

    FontMetrics { id: metrics; font: input.font }

    Item {
        id: box
        objectName: field.objectName.length > 0 ? field.objectName + "Outline" : ""
        readonly property real lineHeight: Math.ceil(metrics.lineSpacing)
        Layout.fillWidth: true
        Layout.topMargin: 8
        implicitHeight: Math.min(Math.max(input.contentHeight, lineHeight * field.minimumLines), lineHeight * field.maximumLines) + 32
        // Dimmed part by part: the label's gap must stay opaque, or a disabled outline runs
        // through the label.
        readonly property real contentOpacity: field.enabled ? 1 : Theme.disabledContentOpacity

        Rectangle {
            anchors.fill: parent
            radius: Theme.cornerExtraSmall
            color: "transparent"
            opacity: box.contentOpacity
            border.width: input.activeFocus || field.hasError ? 2 : 1
            border.color: field.hasError ? Theme.error : input.activeFocus ? Theme.primary : Theme.outline
        }

        MaterialIcon {
            id: leadingIcon
            visible: field.leadingIconName.length > 0
            name: field.leadingIconName
            color: field.hasError ? Theme.error : Theme.textOnSurfaceVariant
            opacity: box.contentOpacity
            x: 12
            anchors.verticalCenter: parent.verticalCenter
        }

        // The margins inside the outline take a click too: it focuses the field and puts the
        // cursor at the nearest character.
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.IBeamCursor
            onPressed: (mouse) => {
                input.forceActiveFocus(Qt.MouseFocusReason)
                const point = mapToItem(input, mouse.x, mouse.y)
                input.cursorPosition = input.positionAt(Math.max(0, Math.min(point.x, input.width - 1)),
                                                        Math.max(0, Math.min(point.y, input.height - 1)))
            }
        }

        ScrollView {
            id: scroller
            opacity: box.contentOpacity
            // No scroll bar over a single line: it would take the clicks meant for the text.
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical.policy: field.multiline ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
            anchors {
                fill: parent
                leftMargin: leadingIcon.visible ? 48 : Theme.spaceLarge
                rightMargin: Theme.spaceLarge
                topMargin: Theme.spaceLarge
                bottomMargin: Theme.spaceLarge
            }
            TextArea {
                id: input
                objectName: field.objectName.length > 0 ? field.objectName + "Input" : ""
                padding: 0
                leftPadding: 0
                rightPadding: 0
                topPadding: 0
                bottomPadding: 0
                background: null
                wrapMode: field.multiline ? TextEdit.Wrap : TextEdit.NoWrap
                placeholderText: field.hint
                placeholderTextColor: Theme.textOnSurfaceVariant
                color: Theme.textOnSurface
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyLarge
                selectByMouse: true
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                Accessible.name: field.label
                Accessible.description: field.hasError ? field.errorText : field.supportingText
                // Tab moves on to the next control instead of typing a tab character.
                Keys.onTabPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                Keys.onBacktabPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                Keys.onReturnPressed: (event) => field.onEnter(event)
                Keys.onEnterPressed: (event) => field.onEnter(event)
                Keys.onPressed: (event) => field.onKey(event)
            }
        }

        // The label sits on the outline, in a gap cut by the background colour.
        Rectangle {
            visible: field.label.length > 0
            x: 12
            y: -height / 2
            width: floatingLabel.implicitWidth + 8
            height: floatingLabel.implicitHeight
            color: field.notchColor
            Label {
                id: floatingLabel
                anchors.centerIn: parent
                text: field.label
                opacity: box.contentOpacity
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySmall
                color: field.hasError ? Theme.error : input.activeFocus ? Theme.primary : Theme.textOnSurfaceVariant
            }
        }
    }

    Label {
        objectName: field.objectName.length > 0 ? field.objectName + "Message" : ""
        visible: text.length > 0
        text: field.hasError ? field.errorText : field.supportingText
        color: field.hasError ? Theme.error : Theme.textOnSurfaceVariant
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySmall
        wrapMode: Text.Wrap
        leftPadding: 16
        rightPadding: 16
        Layout.fillWidth: true
    }

    function onEnter(event) {
        if (field.multiline && (!field.enterAccepts || (event.modifiers & Qt.ShiftModifier))) {
            event.accepted = false
            return
        }
        event.accepted = true
        field.accepted()
    }

    function onKey(event) {
        const controlBracket = event.key === Qt.Key_BracketRight && (event.modifiers & Qt.ControlModifier)
        if (!field.acceptsGroupSeparator || !(controlBracket || event.text === "\u001d")) {
            event.accepted = false
            return
        }
        event.accepted = true
        if (input.selectedText.length > 0) {
            input.remove(input.selectionStart, input.selectionEnd)
        }
        input.insert(input.cursorPosition, "\u001d")
    }

    function focusInput() {
        input.forceActiveFocus(Qt.OtherFocusReason)
    }
}
