/*
 * Finds out over D-Bus which keyboard layouts the desktop has and, where it can, which one is
 * active. KDE's keyboard service decides alone when its name has an owner; otherwise GNOME's input
 * sources are read through the portal and handed to gnomeLayouts, which works on plain lists and
 * needs no bus. Replies from both desktops go through one decoder that gives an empty list for
 * data it does not recognise, and each side then applies its own rule for empty. The calls block
 * one after another, three at most per read, so their timeouts add up to about nine seconds.
 */
#include "host/portal/desktop_layouts.h"

#include "host/portal/portal_names.h"
#include "host/typing_error.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace zantrel::host {

namespace {

// Local services answer in milliseconds; a desktop that hangs must not hold the code for long.
constexpr int answerTimeoutMs = 3000;

const QString kdeKeyboardService = QStringLiteral("org.kde.keyboard");

// Only builds the error; the callers throw it.
[[nodiscard]] TypingError unknownLayout(const QString &why)
{
    return TypingError(QStringLiteral("layout_unknown"),
                       QStringLiteral("не удалось узнать раскладку клавиатуры: %1 — код не введён").arg(why));
}

// Waits for the answer. Errors and timeouts come back as a message of another type than
// ReplyMessage, so callers have to test the type before they read arguments.
[[nodiscard]] QDBusMessage call(const QDBusConnection &bus, const QString &service, const QString &path,
                                const QString &interface, const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, answerTimeoutMs);
}

// The question goes to the bus daemon, so asking does not start the service. A failed or late
// answer counts as no owner and sends the caller on to GNOME's settings.
[[nodiscard]] bool hasOwner(const QDBusConnection &bus, const QString &name)
{
    const QDBusMessage reply = call(bus, QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"), {name});
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

// An a(ss) or a(sss) value: the first two strings of each entry.
[[nodiscard]] QList<InputSource> stringPairs(const QVariant &value)
{
    QList<InputSource> pairs;
    // A missing reply value arrives here as an invalid variant and gives an empty list.
    if (value.userType() != qMetaTypeId<QDBusArgument>()) {
        return pairs;
    }
    // The const matters: on a non-const argument beginStructure and endStructure would pick the
    // overloads that write instead of read.
    const auto argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        argument.beginStructure();
        InputSource pair;
        argument >> pair.type >> pair.id;
        // Reads past any further strings so that endStructure leaves the argument at the next
        // entry: of ("a", "b", "c") the pair keeps a and b.
        while (!argument.atEnd()) {
            QString rest;
            argument >> rest;
        }
        argument.endStructure();
        pairs.append(pair);
    }
    argument.endArray();
    return pairs;
}

[[nodiscard]] DesktopLayouts kdeLayouts(const QDBusConnection &bus)
{
    const QString path = QStringLiteral("/Layouts");
    const QString interface = QStringLiteral("org.kde.KeyboardLayouts");
    const QDBusMessage list = call(bus, kdeKeyboardService, path, interface, QStringLiteral("getLayoutsList"));
    const QDBusMessage active = call(bus, kdeKeyboardService, path, interface, QStringLiteral("getLayout"));
    if (list.type() != QDBusMessage::ReplyMessage || active.type() != QDBusMessage::ReplyMessage) {
        // When both calls failed, the list's error is the one shown.
        const QDBusMessage &failed = list.type() != QDBusMessage::ReplyMessage ? list : active;
        throw unknownLayout(QStringLiteral("служба раскладок KDE не ответила (%1)").arg(failed.errorMessage()));
    }
    DesktopLayouts layouts;
    for (const InputSource &entry : stringPairs(list.arguments().value(0))) {
        layouts.configured.append({entry.type, entry.id});
    }
    if (layouts.configured.isEmpty()) {
        throw unknownLayout(QStringLiteral("служба раскладок KDE не назвала ни одной раскладки"));
    }
    const uint index = active.arguments().value(0).toUInt();
    // With two layouts, 0 and 1 are accepted; an index of 2 leaves active unset rather than
    // pointing past the end, and the key plan then refuses to type.
    if (index < uint(layouts.configured.size())) {
        layouts.active = qsizetype(index);
    }
    layouts.portalUsesFirst = true;
    return layouts;
}

// The portal of GNOME 43 wraps the value in one more variant than later ones.
[[nodiscard]] QVariant unwrapped(QVariant value)
{
    while (value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

// None means the portal answered with an error; an empty list means it answered without entries.
// readDesktopLayouts fails on the first for sources but accepts the second.
[[nodiscard]] std::optional<QList<InputSource>> gnomeSetting(const QDBusConnection &bus, const QString &key)
{
    const QDBusMessage reply =
        call(bus, portalService, portalPath, QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"),
             {QStringLiteral("org.gnome.desktop.input-sources"), key});
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return std::nullopt;
    }
    return stringPairs(unwrapped(reply.arguments().value(0)));
}

// Splits at the first plus: "de+nodeadkeys" gives de and nodeadkeys, "us" gives us with an empty
// variant.
[[nodiscard]] XkbLayout xkbLayout(const InputSource &source)
{
    const qsizetype plus = source.id.indexOf(u'+');
    return plus < 0 ? XkbLayout{source.id, {}} : XkbLayout{source.id.left(plus), source.id.mid(plus + 1)};
}

} // namespace

DesktopLayouts gnomeLayouts(const QList<InputSource> &sources, const QList<InputSource> &mruSources)
{
    const auto isLayout = [](const InputSource &source) { return source.type == u"xkb"; };
    if (!mruSources.isEmpty() && !isLayout(mruSources.first())) {
        throw TypingError(
            QStringLiteral("input_method_active"),
            QStringLiteral("активен метод ввода %1, а удалённый ввод рабочего стола вводит только раскладкой: "
                           "переключитесь на раскладку клавиатуры — код не введён")
                .arg(mruSources.first().id));
    }
    DesktopLayouts layouts;
    // Input methods are skipped, so the active index counts layouts only: with ibus before us in
    // the sources, us is index 0.
    for (const InputSource &source : sources) {
        if (isLayout(source)) {
            layouts.configured.append(xkbLayout(source));
        }
    }
    if (layouts.configured.isEmpty()) {
        layouts.configured.append({QStringLiteral("us"), {}});
    }
    if (!mruSources.isEmpty()) {
        // Compared by layout and variant together. An active source that is not in the list leaves
        // active unset, as if the desktop had not told.
        const qsizetype index = layouts.configured.indexOf(xkbLayout(mruSources.first()));
        if (index >= 0) {
            layouts.active = index;
        }
    } else if (layouts.configured.size() == 1) {
        // A single layout leaves no doubt, which also covers the us added above; with two or more
        // the active one stays unknown.
        layouts.active = 0;
    }
    return layouts;
}

DesktopLayouts readDesktopLayouts(const QDBusConnection &bus)
{
    if (hasOwner(bus, kdeKeyboardService)) {
        return kdeLayouts(bus);
    }
    const std::optional<QList<InputSource>> sources = gnomeSetting(bus, QStringLiteral("sources"));
    if (!sources) {
        throw unknownLayout(
            QStringLiteral("нет ни службы раскладок KDE, ни настроек раскладок GNOME через портал рабочего стола"));
    }
    // A failed read of mru-sources counts as empty, unlike one of sources: the plan can work
    // without the active layout but not without the list.
    return gnomeLayouts(*sources, gnomeSetting(bus, QStringLiteral("mru-sources")).value_or(QList<InputSource>{}));
}

} // namespace zantrel::host
