#pragma once

#include "core/state/provider.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

namespace zantrel {

// Maps top-level paths to screens. Going to a path replaces the screen: there is no stack,
// and every back control goes to a fixed path.
class Router : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    Q_PROPERTY(QUrl screen READ screen NOTIFY locationChanged)

public:
    // The host's initial route wins unless it is empty or "/".
    explicit Router(const QString &initialRoute = {});

    [[nodiscard]] const QString &location() const noexcept { return m_location; }
    // The screen of the location's route, or the built-in "not found" page.
    [[nodiscard]] QUrl screen() const;

    Q_INVOKABLE void go(const QString &path);

Q_SIGNALS:
    void locationChanged();

private:
    QString m_location;
};

// The initial route the host starts the interface with; none in this application.
extern const state::Provider<QString> initialRouteProvider;
extern const state::Provider<std::shared_ptr<Router>> routerProvider;

} // namespace zantrel
