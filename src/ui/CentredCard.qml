import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One card, centred in the space it fills and at most maxWidth wide, its children in a column
// that fills it. It scrolls vertically when the space is too low, and scrolls a control that
// takes the keyboard focus into view.
Flickable {
    id: scroll
    property int maxWidth: 520
    default property alias content: column.data

    contentWidth: width
    contentHeight: Math.max(height, card.height + 2 * Theme.spaceLarge)
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    // Floats over the content, so the card's width never depends on its own height.
    ScrollBar.vertical: ScrollBar {}

    Pane {
        id: card
        objectName: "centredCard"
        x: (scroll.width - width) / 2
        y: Math.max(Theme.spaceLarge, (scroll.contentHeight - height) / 2)
        width: Math.min(scroll.width - 2 * Theme.spaceLarge, scroll.maxWidth)
        padding: Theme.spaceLarge + Theme.spaceExtraSmall
        background: Rectangle {
            color: Theme.surfaceContainerLowest
            radius: Theme.cornerMedium
            border.color: Theme.outlineVariant
        }

        ColumnLayout {
            id: column
            width: parent.width
            spacing: Theme.spaceMedium
        }
    }

    Connections {
        target: scroll.Window.window
        function onActiveFocusItemChanged() {
            scroll.reveal(scroll.Window.activeFocusItem)
        }
    }

    function reveal(item) {
        let ancestor = item
        while (ancestor && ancestor !== card) {
            ancestor = ancestor.parent
        }
        if (!ancestor) {
            return
        }
        const area = item.mapToItem(scroll.contentItem, 0, 0, item.width, item.height)
        const margin = Theme.spaceLarge
        if (area.y < contentY + margin) {
            contentY = Math.max(0, area.y - margin)
        } else if (area.y + area.height > contentY + height - margin) {
            contentY = Math.min(contentHeight - height, area.y + area.height + margin - height)
        }
    }
}
