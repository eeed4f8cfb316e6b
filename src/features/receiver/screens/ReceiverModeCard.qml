import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material.impl
import QtQuick.Layouts

// One choice of output mode, one of a group: its title is the button's text, and assistive
// technology sees a radio button, checked when selected. A disabled card does not react.
KitButton {
    id: card
    property string iconName
    property string subtitle
    property bool selected: false

    implicitHeight: row.implicitHeight + 2 * Theme.spaceSmall
    topInset: 0
    bottomInset: 0
    padding: 0
    Accessible.description: subtitle
    // A radio button's own action is Toggle: it chooses the mode, as a press does, rather than
    // flip the card's state apart from the mode in force.
    Accessible.onToggleAction: card.activate()
    // Qt gives a button its own role and states when accessibility comes on, and again on each
    // press: the card takes the radio button's back each time.
    Accessible.onRoleChanged: claimRadioButton()
    Accessible.onCheckableChanged: claimRadioButton()
    Accessible.onCheckedChanged: claimRadioButton()
    onSelectedChanged: claimRadioButton()
    Component.onCompleted: claimRadioButton()

    function claimRadioButton() {
        if (Accessible.role !== Accessible.RadioButton) {
            Accessible.role = Accessible.RadioButton
        }
        if (!Accessible.checkable) {
            Accessible.checkable = true
        }
        if (Accessible.checked !== selected) {
            Accessible.checked = selected
        }
    }

    background: Rectangle {
        radius: Theme.cornerMedium
        border.width: card.selected ? 2 : 1
        border.color: card.selected ? Theme.primary : Theme.outlineVariant
        color: card.selected ? Theme.secondaryContainer : Theme.surfaceContainerHigh
        Behavior on color { ColorAnimation { duration: 200 } }
        Behavior on border.color { ColorAnimation { duration: 200 } }
        Behavior on border.width { NumberAnimation { duration: 200 } }
        Ripple {
            anchors.fill: parent
            clipRadius: parent.radius
            pressed: card.pressed
            anchor: card
            active: card.down || card.visualFocus || card.hovered
            color: Theme.withOpacity(Theme.textOnSurface, Theme.pressedOpacity)
        }
        FocusRing { control: card; shapeRadius: parent.radius }
    }

    contentItem: Item {
        RowLayout {
            id: row
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
            anchors { leftMargin: Theme.spaceLarge; rightMargin: Theme.spaceLarge }
            spacing: Theme.spaceMedium
            MaterialIcon {
                name: card.iconName
                color: card.enabled ? Theme.primary : Theme.disabledContent
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    text: card.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.titleSmall
                    font.weight: Font.Medium
                    color: card.enabled ? Theme.textOnSurface : Theme.disabledContent
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    text: card.subtitle
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySmall
                    color: card.enabled ? Theme.textOnSurfaceVariant : Theme.disabledContent
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            MaterialIcon {
                visible: card.selected
                name: "check_circle"
                color: Theme.primary
            }
        }
    }
}
