pragma Singleton
import QtQuick

// Material 3 baseline light colour roles; Qt 6.4's Material style knows only Material 2.
// The on-colour roles are named textOn…: QML reads a property "onX" as a signal handler.
QtObject {
    readonly property color primary: "#6750A4"
    readonly property color textOnPrimary: "#FFFFFF"
    readonly property color primaryContainer: "#EADDFF"
    readonly property color secondaryContainer: "#E8DEF8"
    readonly property color surface: "#FEF7FF"
    readonly property color surfaceContainerLowest: "#FFFFFF"
    readonly property color surfaceContainer: "#F3EDF7"
    readonly property color surfaceContainerHigh: "#ECE6F0"
    readonly property color textOnSurface: "#1D1B20"
    readonly property color textOnSurfaceVariant: "#49454F"
    readonly property color outline: "#79747E"
    readonly property color outlineVariant: "#CAC4D0"
    readonly property color error: "#B3261E"
    readonly property color errorContainer: "#F9DEDC"
    readonly property color textOnErrorContainer: "#410E0B"
    readonly property color success: "#1B873B"

    readonly property string fontFamily: "Roboto"
    readonly property string iconFontFamily: "Material Icons"

    // Type scale (pixel sizes)
    readonly property int headlineSmall: 24
    readonly property int titleLarge: 22
    readonly property int titleMedium: 16
    readonly property int titleSmall: 14
    readonly property int bodyLarge: 16
    readonly property int bodyMedium: 14
    readonly property int bodySmall: 12
}
