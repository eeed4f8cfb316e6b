/*
 * Keeps one process-wide pointer to the container of the latest scope.
 */
#include "core/state/container_scope.h"

#include "core/errors.h"

namespace zantrel::state {

namespace {
Container *open = nullptr;
}

ContainerScope::ContainerScope(Container &container) noexcept
    : m_container(container)
{
    open = &container;
}

ContainerScope::~ContainerScope()
{
    // An older scope that ends must not close a newer scope's different container.
    if (open == &m_container) {
        open = nullptr;
    }
}

Container &ContainerScope::current()
{
    if (!open) {
        throw StateError(QStringLiteral("no application context"));
    }
    return *open;
}

} // namespace zantrel::state
