#pragma once

#include "app/router.h"
#include "core/state/container.h"
#include "core/state/container_scope.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace zantrel {

class ConnectionNotifier;

// QML's view of the state container. The entry point (or a test) makes the instance around
// its container before loading the root view; it opens the container's scope, through which
// screen models read it.
class AppContext : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool connected READ connected NOTIFY connectionChanged)
    Q_PROPERTY(QString uid READ uid NOTIFY connectionChanged)
    Q_PROPERTY(zantrel::Router *router READ router CONSTANT)

public:
    explicit AppContext(state::Container &container);
    ~AppContext() override;

    [[nodiscard]] static AppContext &instance();
    static AppContext *create(QQmlEngine *, QJSEngine *);

    [[nodiscard]] state::Container &container() const noexcept { return m_container; }

    [[nodiscard]] bool connected() const;
    // This device's UID, or empty while it has none.
    [[nodiscard]] QString uid() const;
    [[nodiscard]] Router *router() const;

Q_SIGNALS:
    void connectionChanged();

private:
    ConnectionNotifier &connection() const;

    state::Container &m_container;
    state::ContainerScope m_scope;
    mutable QPointer<ConnectionNotifier> m_connection;
};

} // namespace zantrel
