import QtQuick

// Drawn around a control while it has the keyboard focus, so Tab shows where it is.
Rectangle {
    property Item control
    // The radius of the control's own shape; the ring follows it at a small distance.
    property real shapeRadius

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -3
    radius: shapeRadius + 3
    color: "transparent"
    border.width: Theme.focusRingWidth
    border.color: Theme.primary
    visible: control !== null && control.visualFocus
}
