import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A row's output status: icon and label in the status colour, the error (or the label) as tooltip.
RowLayout {
    id: root
    required property string status
    required property string label
    required property string tooltip

    readonly property color tint: root.status === "pending" ? Theme.primary
                                : root.status === "outputFailed" ? Theme.error : Theme.success

    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: label
    Accessible.description: tooltip

    HoverHandler { id: hover }
    ToolTip.text: tooltip
    ToolTip.visible: hover.hovered

    MaterialIcon {
        size: 18
        color: root.tint
        name: root.status === "pending" ? "pending"
            : root.status === "received" ? "check_circle_outline"
            : root.status === "outputCompleted" ? "check_circle" : "error_outline"
    }
    Label {
        objectName: "statusLabel"
        text: root.label
        color: root.tint
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodyMedium
    }
}
