#pragma once

#include "core/state/async_value.h"
#include "core/state/provider.h"

#include <any>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zantrel::state {

class Container;

namespace detail {
struct Entry;
}

// Handed to a builder: reads other providers, with or without watching them, and registers
// the clean-up actions that run when this provider's value is disposed.
class Ref
{
public:
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;

    // The value, and this provider is rebuilt (lazily) whenever that one is invalidated.
    template <typename T>
    const T &watch(const Provider<T> &provider);
    template <typename T>
    std::shared_ptr<AsyncValue<T>> watch(const AsyncProvider<T> &provider);

    // The value, without any dependency.
    template <typename T>
    const T &read(const Provider<T> &provider);
    template <typename T>
    std::shared_ptr<AsyncValue<T>> read(const AsyncProvider<T> &provider);

    // Clean-ups run in reverse order of registration.
    void onDispose(std::function<void()> cleanup);

    [[nodiscard]] Container &container() const noexcept { return m_container; }

private:
    friend class Container;
    Ref(Container &container, detail::Entry &entry) noexcept
        : m_container(container)
        , m_entry(entry)
    {
    }

    Container &m_container;
    detail::Entry &m_entry;
};

// The registry of providers. Each value is built lazily on first read and kept until it is
// invalidated or the container is disposed; watchers of an invalidated value are disposed with
// it and rebuilt on their next read. Overrides replace a builder and must come before the
// first read. Single-threaded: use it from the thread that owns it.
class Container
{
public:
    Container();
    ~Container();
    Container(const Container &) = delete;
    Container &operator=(const Container &) = delete;

    template <typename T>
    const T &read(const Provider<T> &provider)
    {
        return std::any_cast<const T &>(valueOf(provider, builderOf(provider), nullptr));
    }

    // The holder, computing its value if it was never computed or was invalidated since.
    template <typename T>
    std::shared_ptr<AsyncValue<T>> read(const AsyncProvider<T> &provider)
    {
        return asyncValueOf(provider, nullptr);
    }

    template <typename T>
    void overrideWith(const Provider<T> &provider, typename Provider<T>::Builder builder)
    {
        setOverride(provider, [builder = std::move(builder)](Ref &ref) { return std::any(builder(ref)); });
    }

    template <typename T>
    void overrideWithValue(const Provider<T> &provider, T value)
    {
        overrideWith(provider, [value = std::move(value)](Ref &) { return value; });
    }

    template <typename T>
    void overrideWith(const AsyncProvider<T> &provider, typename AsyncProvider<T>::Compute compute)
    {
        setOverride(provider, [compute = std::move(compute)](Ref &ref) { return buildAsync<T>(compute, ref); });
    }

    // Disposes the value and, first, everything that watches it.
    void invalidate(const ProviderBase &provider);

    // Keeps the holder and its last value; the value is computed again on its next read.
    template <typename T>
    void invalidate(const AsyncProvider<T> &provider)
    {
        if (const std::any *value = builtValue(provider)) {
            std::any_cast<const std::shared_ptr<AsyncValue<T>> &>(*value)->invalidate();
        }
    }

    [[nodiscard]] bool isBuilt(const ProviderBase &provider) const;

    // Runs every clean-up, watchers before what they watch. Reads fail afterwards.
    void dispose();

private:
    friend class Ref;
    using ErasedBuilder = std::function<std::any(Ref &)>;

    // Builders capture the provider by reference: reads stay free of allocations.
    template <typename T>
    static ErasedBuilder builderOf(const Provider<T> &provider)
    {
        return [&provider](Ref &ref) { return std::any(provider.builder()(ref)); };
    }

    template <typename T>
    static std::any buildAsync(const typename AsyncProvider<T>::Compute &compute, Ref &ref)
    {
        auto holder = std::make_shared<AsyncValue<T>>([compute, &ref] { return compute(ref); });
        ref.onDispose([weak = std::weak_ptr<AsyncValue<T>>(holder)] {
            if (auto live = weak.lock()) {
                live->dispose();
            }
        });
        return std::any(std::move(holder));
    }

    template <typename T>
    std::shared_ptr<AsyncValue<T>> asyncValueOf(const AsyncProvider<T> &provider, detail::Entry *watcher)
    {
        auto holder = std::any_cast<const std::shared_ptr<AsyncValue<T>> &>(
            valueOf(provider, [&provider](Ref &ref) { return buildAsync<T>(provider.compute(), ref); }, watcher));
        holder->refreshIfStale();
        return holder;
    }

    const std::any &valueOf(const ProviderBase &provider, const ErasedBuilder &builder, detail::Entry *watcher);
    [[nodiscard]] const std::any *builtValue(const ProviderBase &provider) const;
    void setOverride(const ProviderBase &provider, ErasedBuilder builder);
    void tearDown(detail::Entry &entry);

    std::unordered_map<const ProviderBase *, std::unique_ptr<detail::Entry>> m_entries;
    std::unordered_map<const ProviderBase *, ErasedBuilder> m_overrides;
    quint64 m_buildCount = 0;
    bool m_disposed = false;
};

template <typename T>
const T &Ref::watch(const Provider<T> &provider)
{
    return std::any_cast<const T &>(
        m_container.valueOf(provider, Container::builderOf(provider), &m_entry));
}

template <typename T>
std::shared_ptr<AsyncValue<T>> Ref::watch(const AsyncProvider<T> &provider)
{
    return m_container.asyncValueOf(provider, &m_entry);
}

template <typename T>
const T &Ref::read(const Provider<T> &provider)
{
    return m_container.read(provider);
}

template <typename T>
std::shared_ptr<AsyncValue<T>> Ref::read(const AsyncProvider<T> &provider)
{
    return m_container.read(provider);
}

} // namespace zantrel::state
