#pragma once

#include "core/state/provider.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

namespace zantrel::platform {

// Persistent values under text keys, kept in memory and written through: each change is
// flushed at once and a failed flush fails the change.
class PreferenceStore
{
public:
    // The user's native settings (organisation "Zantrel").
    PreferenceStore();
    // A settings file of its own, for tests and second copies.
    explicit PreferenceStore(const QString &iniFile);

    [[nodiscard]] QVariant value(const QString &key) const;
    [[nodiscard]] std::optional<QString> text(const QString &key) const;
    // None when the key is absent; fails when the stored value is not a list of texts.
    [[nodiscard]] std::optional<QStringList> textList(const QString &key) const;
    void setText(const QString &key, const QString &value);
    void setTextList(const QString &key, const QStringList &value);
    void remove(const QString &key);

private:
    void flush();

    std::unique_ptr<QSettings> m_settings;
};

extern const state::Provider<std::shared_ptr<PreferenceStore>> preferenceStoreProvider;

} // namespace zantrel::platform
