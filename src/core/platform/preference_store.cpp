/*
 * Stores settings through QSettings and turns its silent status codes into exceptions. Both
 * constructors check the status once, so an unreadable file fails at construction, and each setter
 * or removal goes through flush, which syncs and checks again. Reads do not check the status; they
 * only interpret the type of the stored value.
 */
#include "preference_store.h"

#include "core/errors.h"

#include <algorithm>

namespace zantrel::platform {

namespace {

void checkStatus(const QSettings &settings)
{
    switch (settings.status()) {
    case QSettings::NoError:
        return;
    case QSettings::AccessError:
        throw StateError(QStringLiteral("cannot write the settings file %1").arg(settings.fileName()));
    case QSettings::FormatError:
        throw FormatError(QStringLiteral("the settings file %1 is malformed").arg(settings.fileName()));
    }
}

} // namespace

PreferenceStore::PreferenceStore()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Zantrel"),
                                             QStringLiteral("Zantrel")))
{
    checkStatus(*m_settings);
}

PreferenceStore::PreferenceStore(const QString &iniFile)
    : m_settings(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
    checkStatus(*m_settings);
}

QVariant PreferenceStore::value(const QString &key) const
{
    return m_settings->value(key);
}

// An absent key and a value of another type both give none here, whereas textList throws for a
// wrong type.
std::optional<QString> PreferenceStore::text(const QString &key) const
{
    const QVariant stored = m_settings->value(key);
    if (!stored.isValid() || stored.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return stored.toString();
}

std::optional<QStringList> PreferenceStore::textList(const QString &key) const
{
    const QVariant stored = m_settings->value(key);
    switch (stored.typeId()) {
    case QMetaType::UnknownType:
        return std::nullopt;
    case QMetaType::QStringList:
        return stored.toStringList();
    case QMetaType::QString:
        // The INI and native text formats write a one-entry list as a plain text.
        return QStringList{stored.toString()};
    case QMetaType::QVariantList:
        if (std::all_of(stored.toList().cbegin(), stored.toList().cend(), [](const QVariant &entry) { return entry.typeId() == QMetaType::QString; })) {
            return stored.toStringList();
        }
        break;
    default:
        break;
    }
    // Reached by a single number or a list with a non-text entry, so the caller can tell a wrong
    // type from an absent key.
    throw PlatformError(QStringLiteral("the value under %1 is not a list of texts").arg(key));
}

// The value is set before the flush, and nothing here undoes it when the flush throws.
void PreferenceStore::setText(const QString &key, const QString &value)
{
    m_settings->setValue(key, value);
    flush();
}

void PreferenceStore::setTextList(const QString &key, const QStringList &value)
{
    m_settings->setValue(key, value);
    flush();
}

// QSettings also drops the keys below this one: removing "a" removes "a/b" too.
void PreferenceStore::remove(const QString &key)
{
    m_settings->remove(key);
    flush();
}

// sync returns nothing, so without the status check a failed write would pass unnoticed.
void PreferenceStore::flush()
{
    m_settings->sync();
    checkStatus(*m_settings);
}

const state::Provider<std::shared_ptr<PreferenceStore>> preferenceStoreProvider(
    "preferenceStore", [](state::Ref &) { return std::make_shared<PreferenceStore>(); });

} // namespace zantrel::platform
