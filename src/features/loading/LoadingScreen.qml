import QtQuick
import Zantrel
import QtQuick.Controls
import QtQuick.Layouts

// Stands in for every screen while the device is not connected. A new view key cross-fades
// to a fresh view; the same key updates the shown view in place.
Page {
    id: screen
    background: Rectangle { color: Theme.surface }

    // The key of the view on show; the model notifies all its properties at once.
    property string shownKey

    LoadingScreenModel {
        id: model
        onChanged: screen.showView()
    }

    function showView() {
        if (model.viewKey === shownKey)
            return
        shownKey = model.viewKey
        if (switcher.currentItem)
            switcher.currentItem.freeze()
        switcher.replace(model.showsError ? errorView : connectingView)
    }

    Component.onCompleted: {
        shownKey = model.viewKey
        switcher.push(model.showsError ? errorView : connectingView, {}, StackView.Immediate)
    }

    CentredCard {
        anchors.fill: parent
        maxWidth: 460

        StackView {
            id: switcher
            objectName: "viewSwitcher"
            implicitHeight: currentItem ? currentItem.implicitHeight : 0
            Layout.fillWidth: true

            replaceEnter: Transition {
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 250 }
            }
            replaceExit: Transition {
                NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 250 }
            }
        }
    }

    Component {
        id: connectingView
        ConnectingState {
            viewKey: model.viewKey
            title: model.title
            subtitle: model.subtitle
        }
    }

    Component {
        id: errorView
        ConnectionErrorState {
            viewKey: model.viewKey
            title: model.title
            subtitle: model.subtitle
            attemptsText: model.attemptsText
            waitingForAutomaticRetry: model.waitingForAutomaticRetry
            onRetry: model.retry()
        }
    }
}
