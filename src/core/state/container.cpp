/*
 * Builds provider values on first read, remembers which entry watches which, and tears values down
 * in order. Reads go through valueOf, which runs the override or the given builder and links
 * watcher and watched in both directions. invalidate and dispose gather built entries, sort them
 * by buildOrder and hand them to tearDown, which empties an entry but leaves it in the map for a
 * later rebuild.
 */
#include "container.h"

#include "core/errors.h"

#include <algorithm>
#include <set>

namespace zantrel::state {

namespace detail {

struct Entry {
    const ProviderBase *provider = nullptr;
    std::any value;
    std::unique_ptr<Ref> ref;
    std::vector<std::function<void()>> cleanups;
    std::set<Entry *> watchers;
    std::set<Entry *> watched;
    quint64 buildOrder = 0;
    bool built = false;
    bool building = false;
};

} // namespace detail

using detail::Entry;

void Ref::onDispose(std::function<void()> cleanup)
{
    m_entry.cleanups.push_back(std::move(cleanup));
}

Container::Container() = default;

Container::~Container()
{
    dispose();
}

const std::any &Container::valueOf(const ProviderBase &provider, const ErasedBuilder &builder, Entry *watcher)
{
    if (m_disposed) {
        throw StateError(QStringLiteral("container disposed, cannot read %1").arg(QLatin1String(provider.name())));
    }
    // The map holds pointers, so the Entry keeps its address while nested reads from the builder
    // add more entries.
    auto &slot = m_entries[&provider];
    if (!slot) {
        slot = std::make_unique<Entry>();
        slot->provider = &provider;
    }
    Entry &entry = *slot;
    // Still set only while this entry's builder is running: if A reads B and B reads A, the second
    // call for A stops here instead of recursing forever.
    if (entry.building) {
        throw StateError(QStringLiteral("provider %1 depends on itself").arg(QLatin1String(provider.name())));
    }
    if (!entry.built) {
        entry.building = true;
        // Ref's constructor is private to its friend Container, so std::make_unique could not call
        // it.
        entry.ref.reset(new Ref(*this, entry));
        const auto override = m_overrides.find(&provider);
        try {
            entry.value = override != m_overrides.end() ? override->second(*entry.ref) : builder(*entry.ref);
        } catch (...) {
            entry.building = false;
            // Runs the clean-ups registered before the throw and drops the watch links, so the
            // next read starts afresh.
            tearDown(entry);
            throw;
        }
        entry.building = false;
        entry.built = true;
        // Numbered after the builder returns: if A's builder reads B, B gets 1 and A gets 2.
        entry.buildOrder = ++m_buildCount;
    }
    if (watcher) {
        entry.watchers.insert(watcher);
        watcher->watched.insert(&entry);
    }
    return entry.value;
}

const std::any *Container::builtValue(const ProviderBase &provider) const
{
    const auto found = m_entries.find(&provider);
    return found != m_entries.end() && found->second->built ? &found->second->value : nullptr;
}

bool Container::isBuilt(const ProviderBase &provider) const
{
    return builtValue(provider) != nullptr;
}

void Container::setOverride(const ProviderBase &provider, ErasedBuilder builder)
{
    // Overrides are consulted only when building, so one set now would go unnoticed. After an
    // invalidation it is accepted again.
    if (isBuilt(provider)) {
        throw StateError(
            QStringLiteral("provider %1 is already built; override it before the first read").arg(QLatin1String(provider.name())));
    }
    m_overrides[&provider] = std::move(builder);
}

void Container::invalidate(const ProviderBase &provider)
{
    const auto found = m_entries.find(&provider);
    if (found == m_entries.end() || !found->second->built) {
        return;
    }
    std::vector<Entry *> affected{found->second.get()};
    // Indexed because push_back may reallocate the list while it is walked. If B and C watch A,
    // and D watches both, the list becomes A, B, C, D, with D once.
    for (size_t i = 0; i < affected.size(); ++i) {
        for (Entry *watcher : affected[i]->watchers) {
            if (watcher->built && std::find(affected.begin(), affected.end(), watcher) == affected.end()) {
                affected.push_back(watcher);
            }
        }
    }
    std::sort(affected.begin(), affected.end(), [](const Entry *a, const Entry *b) { return a->buildOrder > b->buildOrder; });
    for (Entry *entry : affected) {
        tearDown(*entry);
    }
}

void Container::tearDown(Entry &entry)
{
    for (Entry *watched : entry.watched) {
        watched->watchers.erase(&entry);
    }
    entry.watched.clear();
    entry.built = false;
    // Moved out so that a clean-up calling onDispose cannot grow the vector under the loop.
    auto cleanups = std::move(entry.cleanups);
    entry.cleanups.clear();
    for (auto cleanup = cleanups.rbegin(); cleanup != cleanups.rend(); ++cleanup) {
        (*cleanup)();
    }
    // The value goes last: clean-ups may still use it.
    entry.value.reset();
    // The value may hold a reference to the Ref, as buildAsync's holder does, so the Ref goes
    // after it.
    entry.ref.reset();
}

void Container::dispose()
{
    if (m_disposed) {
        return;
    }
    // Set before any clean-up runs, so one that reads a provider gets a StateError rather than a
    // new value.
    m_disposed = true;
    std::vector<Entry *> built;
    for (auto &[provider, entry] : m_entries) {
        if (entry->built) {
            built.push_back(entry.get());
        }
    }
    std::sort(built.begin(), built.end(), [](const Entry *a, const Entry *b) { return a->buildOrder > b->buildOrder; });
    for (Entry *entry : built) {
        tearDown(*entry);
    }
}

} // namespace zantrel::state
