import QtQuick

// A code as a person reads it: its control characters, such as the GS between a marking code's
// fields, as small tags with their names (fonts draw them as nothing or as boxes), its line
// breaks as line breaks. `code` is the code itself; the text shown is markup made from it, so
// nothing in a code is ever read as markup. Selectable, never editable.
TextEdit {
    id: control
    property string code
    readonly property var controlNames: ["NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF", "VT",
        "FF", "CR", "SO", "SI", "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS",
        "GS", "RS", "US"]

    textFormat: TextEdit.RichText
    readOnly: true
    selectByMouse: true
    font.family: Theme.fontFamily
    font.pixelSize: Theme.bodyMedium
    color: Theme.textOnSurface
    selectionColor: Theme.primaryContainer
    selectedTextColor: Theme.textOnSurface
    text: markup(code)

    function tag(name) {
        return "<span style=\"background-color:" + Theme.secondaryContainer + "; color:" + Theme.textOnSecondaryContainer
            + "; font-size:" + Math.round(font.pixelSize * 0.75) + "px;\">&#8202;" + name + "&#8202;</span>"
    }

    function markup(code) {
        let out = ""
        for (let i = 0; i < code.length; ++i) {
            const c = code.charCodeAt(i)
            if (c === 0x0D || c === 0x0A) {
                if (c === 0x0D && code.charCodeAt(i + 1) === 0x0A) {
                    ++i
                }
                out += "<br>"
            } else if (c === 0x09) {
                out += "\t"
            } else if (c < 0x20) {
                out += tag(controlNames[c])
            } else if (c === 0x7F) {
                out += tag("DEL")
            } else if (c === 0x26) {
                out += "&amp;"
            } else if (c === 0x3C) {
                out += "&lt;"
            } else if (c === 0x3E) {
                out += "&gt;"
            } else {
                out += code[i]
            }
        }
        return "<span style=\"white-space:pre-wrap\">" + out + "</span>"
    }
}
