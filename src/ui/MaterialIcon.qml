import QtQuick

// One glyph of the Material Icons font, named by its ligature ("fingerprint", "refresh").
Text {
    property string name
    property int size: 24

    text: name
    font.family: Theme.iconFontFamily
    font.pixelSize: size
    color: Theme.textOnSurface
    Accessible.ignored: true
}
