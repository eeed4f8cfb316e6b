import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The sender screens' body: one card, centred, at most maxWidth wide, scrolling vertically
// when the window is too low. Children are laid out in a column that fills the card.
ScrollView {
    id: scroll
    property int maxWidth: 520
    default property alias content: column.data

    contentWidth: availableWidth
    clip: true

    Item {
        width: scroll.availableWidth
        // Centred in the view while it fits; the content size alone drives the scrolling.
        height: Math.max(scroll.availableHeight, implicitHeight)
        implicitHeight: card.height + 48

        Pane {
            id: card
            x: (parent.width - width) / 2
            y: Math.max(24, (parent.height - height) / 2)
            width: Math.min(parent.width - 32, scroll.maxWidth)
            padding: 24
            background: Rectangle {
                color: Theme.surfaceContainerLowest
                radius: 12
                border.color: Theme.outlineVariant
            }

            ColumnLayout {
                id: column
                width: parent.width
                spacing: 16
            }
        }
    }
}
