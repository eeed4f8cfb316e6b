/*
 * Gives QML and C++ code one shared way to the state container through the pointer current, which
 * the constructor sets and the destructor clears. A context must exist before instance() or
 * create() is called, or StateError is thrown; the connection is read from the container only when
 * first asked for.
 */
#include "app_context.h"

#include "core/errors.h"
#include "core/providers/connection_provider.h"

#include <QQmlEngine>

namespace zantrel {

namespace {
AppContext *current = nullptr;
}

AppContext::AppContext(state::Container &container)
    : m_container(container)
    , m_scope(container)
{
    current = this;
}

AppContext::~AppContext()
{
    // A newer context may have taken the place; its pointer must stay.
    if (current == this) {
        current = nullptr;
    }
}

AppContext &AppContext::instance()
{
    if (!current) {
        throw StateError(QStringLiteral("no application context"));
    }
    return *current;
}

AppContext *AppContext::create(QQmlEngine *, QJSEngine *)
{
    AppContext *context = &instance();
    // Without this the engine could delete an object that C++ owns.
    QQmlEngine::setObjectOwnership(context, QQmlEngine::CppOwnership);
    return context;
}

ConnectionNotifier &AppContext::connection() const
{
    // The first read creates the connection notifier, which starts connecting.
    if (!m_connection) {
        m_connection = m_container.read(connectionProvider).get();
        connect(m_connection, &state::NotifierBase::stateChanged, const_cast<AppContext *>(this), &AppContext::connectionChanged);
    }
    return *m_connection;
}

bool AppContext::connected() const
{
    return connection().state().phase == ConnectionPhase::connected;
}

QString AppContext::uid() const
{
    return connection().state().uid.value_or(QString());
}

Router *AppContext::router() const
{
    return m_container.read(routerProvider).get();
}

} // namespace zantrel
