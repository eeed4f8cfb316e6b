pragma Singleton
import QtQuick

// Material 3 baseline light colour roles and tokens; Qt 6.4's Material style knows only Material 2.
// The on-colour roles are named textOn…: QML reads a property "onX" as a signal handler.
QtObject {
    readonly property color primary: "#6750A4"
    readonly property color textOnPrimary: "#FFFFFF"
    readonly property color primaryContainer: "#EADDFF"
    readonly property color secondaryContainer: "#E8DEF8"
    readonly property color textOnSecondaryContainer: "#1D192B"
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

    // Bars that stand out from any surface (snack bars).
    readonly property color inverseSurface: "#322F35"
    readonly property color textOnInverseSurface: "#F5EFF7"
    readonly property color inversePrimary: "#D0BCFF"

    // Disabled controls: content at 38 % and containers at 12 % of on-surface.
    readonly property real disabledContentOpacity: 0.38
    readonly property color disabledContent: withOpacity(textOnSurface, disabledContentOpacity)
    readonly property color disabledContainer: withOpacity(textOnSurface, 0.12)

    // State layers: the content colour over a control at these opacities.
    readonly property real hoverOpacity: 0.08
    readonly property real focusOpacity: 0.10
    readonly property real pressedOpacity: 0.10

    // The state layer over a control in its content colour, or none when it is at rest.
    function stateLayer(content, pressed, focused, hovered) {
        const opacity = pressed ? pressedOpacity : focused ? focusOpacity : hovered ? hoverOpacity : 0
        return withOpacity(content, opacity)
    }

    function withOpacity(base, opacity) {
        return Qt.rgba(base.r, base.g, base.b, opacity)
    }

    readonly property string fontFamily: "Roboto"
    readonly property string iconFontFamily: "Material Icons"

    // Type scale (pixel sizes)
    readonly property int headlineSmall: 24
    readonly property int titleLarge: 22
    readonly property int titleMedium: 16
    readonly property int titleSmall: 14
    readonly property int labelLarge: 14
    readonly property int bodyLarge: 16
    readonly property int bodyMedium: 14
    readonly property int bodySmall: 12

    // Spacing
    readonly property int spaceExtraSmall: 4
    readonly property int spaceSmall: 8
    readonly property int spaceMedium: 12
    readonly property int spaceLarge: 16
    readonly property int spaceExtraLarge: 24

    // Corner radii
    readonly property int cornerExtraSmall: 4
    readonly property int cornerSmall: 8
    readonly property int cornerMedium: 12
    readonly property int cornerLarge: 16

    // The focus ring drawn around a control that has the keyboard focus.
    readonly property int focusRingWidth: 2
}
