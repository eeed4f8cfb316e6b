#include "accessible_controls.h"

#include <QAccessible>
#include <QQuickItem>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickaccessibleattached_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace zantrel {

namespace {

class AccessibleItem final : public QAccessibleQuickItem
{
public:
    explicit AccessibleItem(QQuickItem *item)
        : QAccessibleQuickItem(item)
    {
        QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
            QAccessible::State changed;
            changed.disabled = true;
            QAccessibleStateChangeEvent event(item, changed);
            QAccessible::updateAccessibility(&event);
        });
    }

    // Qt's own answer holds for text items; for others the role set from QML wins over the
    // control's built-in one, which Qt 6.4 reports instead.
    [[nodiscard]] QAccessible::Role role() const override
    {
        const QAccessible::Role builtIn = QAccessibleQuickItem::role();
        if (builtIn == QAccessible::StaticText) {
            return builtIn;
        }
        bool ok = false;
        const auto role = QAccessible::Role(QQuickAccessibleAttached::property(item(), "role").toInt(&ok));
        return ok && role != QAccessible::NoRole ? role : builtIn;
    }

    // The role's own action and a handler for it set from QML would be listed twice.
    [[nodiscard]] QStringList actionNames() const override
    {
        QStringList actions = QAccessibleQuickItem::actionNames();
        actions.removeDuplicates();
        return actions;
    }

    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleQuickItem::state();
        if (!item()->isEnabled()) {
            state.disabled = true;
            state.focusable = false;
        }
        return state;
    }
};

QAccessibleInterface *accessibleItemFactory(const QString &, QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item || !QQuickItemPrivate::get(item)->isAccessible) {
        return nullptr;
    }
    // Qt's own interface keeps the items that carry a value.
    switch (QAccessible::Role(QQuickAccessibleAttached::property(item, "role").toInt())) {
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::Dial:
    case QAccessible::ScrollBar:
        return nullptr;
    default:
        return new AccessibleItem(item);
    }
}

} // namespace

void installAccessibleControls()
{
    QAccessible::installFactory(accessibleItemFactory);
}

} // namespace zantrel
