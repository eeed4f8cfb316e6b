import QtQuick
import QtQuick.Controls

// Placeholder until this screen is built.
AppPage {
    pageTitle: "TargetDeviceScreen"
    backPath: "/start"
}
