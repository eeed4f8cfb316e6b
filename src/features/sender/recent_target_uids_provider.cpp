/*
 * Keeps a short list of receivers in the preference store, filtering out invalid entries on
 * reading and again on writing. Neither method suspends. The asynchronous provider takes its value
 * from load, so it has to be invalidated after remember for readers to see the new list.
 */
#include "recent_target_uids_provider.h"

#include "core/state/container.h"
#include "core/text.h"
#include "core/uid_validator.h"

namespace zantrel {

namespace {

QStringList validEntries(const QStringList &stored)
{
    QStringList valid;
    for (const QString &entry : stored) {
        if (isValidUid(entry)) {
            valid << entry;
        }
    }
    return valid;
}

} // namespace

RecentTargetUidsRepository::RecentTargetUidsRepository(StoreSource store)
    : m_store(std::move(store))
{
}

QCoro::Task<QStringList> RecentTargetUidsRepository::load() const
{
    const auto store = m_store();
    // Filtering comes before cutting, so an invalid entry does not use up one of the places.
    co_return validEntries(store->textList(preferenceKey).value_or(QStringList())).mid(0, maxEntries);
}

QCoro::Task<> RecentTargetUidsRepository::remember(QString uid) const
{
    const QString head = trimmed(uid);
    if (!isValidUid(head)) {
        co_return;
    }
    // No suspension between reading and writing: overlapping calls cannot lose each other's entry.
    const auto store = m_store();
    // The new head goes first and its older copy is skipped: with A, B, C, D stored, C gives C, A,
    // B, D, while E gives E, A, B, C and D drops out.
    QStringList recent{head};
    for (const QString &entry : validEntries(store->textList(preferenceKey).value_or(QStringList()))) {
        if (entry != head) {
            recent << entry;
        }
    }
    store->setTextList(preferenceKey, recent.mid(0, maxEntries));
}

const state::Provider<std::shared_ptr<const RecentTargetUidsRepository>> recentTargetUidsRepositoryProvider(
    "recentTargetUidsRepository", [](state::Ref &ref) {
        // The lambda holds the container by reference, so the repository must not be used after
        // the container is gone.
        return std::make_shared<const RecentTargetUidsRepository>(
            [&container = ref.container()] { return container.read(platform::preferenceStoreProvider); });
    });

const state::AsyncProvider<QStringList> recentTargetUidsProvider(
    "recentTargetUids", [](state::Ref &ref) { return ref.read(recentTargetUidsRepositoryProvider)->load(); });

} // namespace zantrel
