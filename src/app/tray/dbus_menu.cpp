/*
 * Keeps a flat list of menu entries and answers a host's D-Bus calls about them. Items are
 * appended and not removed, so an id stays valid once handed out. Every change goes through
 * changed(), which raises the revision and announces it; GetLayout() then returns that revision
 * with the tree. Property maps are built from the items at each query, so there is no second copy
 * to keep in step. Clicks arrive in Event().
 */
#include "app/tray/dbus_menu.h"

#include <QDBusError>
#include <QTimer>

namespace zantrel::tray {

namespace {

constexpr int rootId = 0;

// An empty list of names means no filter; a name the map lacks is ignored.
QVariantMap only(QVariantMap properties, const QStringList &names)
{
    if (names.isEmpty()) {
        return properties;
    }
    for (auto it = properties.begin(); it != properties.end();) {
        it = names.contains(it.key()) ? std::next(it) : properties.erase(it);
    }
    return properties;
}

} // namespace

DBusMenu::DBusMenu(QObject *parent)
    : QObject(parent)
{
    registerMenuLayoutTypes();
}

int DBusMenu::addItem(const QString &label, std::function<void()> action)
{
    return add(Item{label, std::move(action), true, std::nullopt});
}

int DBusMenu::addCheckItem(const QString &label, std::function<void()> action)
{
    return add(Item{label, std::move(action), true, false});
}

void DBusMenu::addSeparator()
{
    add(Item{{}, {}, true, std::nullopt});
}

// The id is the size after the append: the third item sits at index 2 and gets id 3. Separators
// use up ids too.
int DBusMenu::add(Item item)
{
    m_items.push_back(std::move(item));
    changed();
    return int(m_items.size());
}

void DBusMenu::setEnabled(int id, bool enabled)
{
    // at() throws std::out_of_range for an id that was not handed out; id 0 wraps to a huge index
    // and throws as well.
    Item &item = m_items.at(std::size_t(id - 1));
    if (item.enabled != enabled) {
        item.enabled = enabled;
        changed();
    }
}

void DBusMenu::setChecked(int id, bool checked)
{
    Item &item = m_items.at(std::size_t(id - 1));
    // An empty optional differs from both true and false, so a call on a plain item gives it a
    // check mark.
    if (item.checked != checked) {
        item.checked = checked;
        changed();
    }
}

const DBusMenu::Item *DBusMenu::find(int id) const
{
    // The pointer lasts only until the next add(), which may move the vector's storage.
    return id >= 1 && std::size_t(id) <= m_items.size() ? &m_items[std::size_t(id - 1)] : nullptr;
}

// The id must be the root or a known item: find()'s result is dereferenced untested, so callers
// check first.
QVariantMap DBusMenu::propertiesOf(int id, const QStringList &names) const
{
    if (id == rootId) {
        return only({{QStringLiteral("children-display"), QStringLiteral("submenu")}}, names);
    }
    const Item &item = *find(id);
    if (item.label.isEmpty()) {
        return only({{QStringLiteral("type"), QStringLiteral("separator")}}, names);
    }
    QVariantMap properties{{QStringLiteral("label"), item.label}, {QStringLiteral("enabled"), item.enabled}};
    // Asks whether there is a check state, not whether it is on: an unchecked item still sends
    // toggle-state 0.
    if (item.checked) {
        properties.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), *item.checked ? 1 : 0);
    }
    return only(properties, names);
}

void DBusMenu::changed()
{
    ++m_revision;
    Q_EMIT LayoutUpdated(m_revision, rootId);
}

uint DBusMenu::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, MenuLayout &layout)
{
    if (parentId != rootId && !find(parentId)) {
        // The error reply takes the place of the normal answer, so the returned 0 does not reach
        // the caller.
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item %1").arg(parentId));
        return 0;
    }
    layout = MenuLayout{parentId, propertiesOf(parentId, propertyNames), {}};
    // Items have no children, so any depth but 0, -1 included, gives the same single level.
    if (parentId == rootId && recursionDepth != 0) {
        for (int id = 1; std::size_t(id) <= m_items.size(); ++id) {
            layout.children.append(MenuLayout{id, propertiesOf(id, propertyNames), {}});
        }
    }
    return m_revision;
}

QList<MenuItemProperties> DBusMenu::GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
{
    QList<MenuItemProperties> answer;
    // Unknown ids are skipped, so the answer can be shorter than the request.
    for (const int id : ids) {
        if (id == rootId || find(id)) {
            answer.append(MenuItemProperties{id, propertiesOf(id, propertyNames)});
        }
    }
    return answer;
}

QDBusVariant DBusMenu::GetProperty(int id, const QString &name)
{
    const QVariantMap properties = id == rootId || find(id) ? propertiesOf(id, {name}) : QVariantMap();
    // Covers an unknown id as well as a property the item does not have, such as toggle-state on a
    // plain item.
    if (!properties.contains(name)) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no property %1 of menu item %2").arg(name).arg(id));
        return QDBusVariant(QString());
    }
    return QDBusVariant(properties.value(name));
}

void DBusMenu::Event(int id, const QString &eventId, const QDBusVariant &, uint)
{
    const Item *item = find(id);
    // Enabled is tested again here because a host may still show an older layout; a separator
    // stops at its empty action.
    if (eventId != QLatin1String("clicked") || !item || !item->enabled || !item->action) {
        return;
    }
    // After the answer: an action may end the process.
    QTimer::singleShot(0, this, item->action);
}

bool DBusMenu::AboutToShow(int)
{
    return false;
}

} // namespace zantrel::tray
