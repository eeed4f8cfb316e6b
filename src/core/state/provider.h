#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace zantrel::state {

class Ref;
template <typename T>
class AsyncValue;

// The identity of a provider: the container keys its entries by the provider's address, so
// providers are long-lived objects: `extern const` globals declared beside the type they
// build and defined in its source file.
class ProviderBase
{
public:
    explicit ProviderBase(const char *name) noexcept
        : m_name(name)
    {
    }
    ProviderBase(const ProviderBase &) = delete;
    ProviderBase &operator=(const ProviderBase &) = delete;

    [[nodiscard]] const char *name() const noexcept { return m_name; }

private:
    const char *m_name;
};

// A value of type T, built on first read by its builder. For objects with identity (notifiers,
// services) T is a std::shared_ptr.
template <typename T>
class Provider : public ProviderBase
{
public:
    using Value = T;
    using Builder = std::function<T(Ref &)>;

    Provider(const char *name, Builder builder)
        : ProviderBase(name)
        , m_builder(std::move(builder))
    {
    }

    [[nodiscard]] const Builder &builder() const noexcept { return m_builder; }

private:
    Builder m_builder;
};

// A value computed asynchronously. Reading it gives its AsyncValue holder, which stays the
// same object across invalidations so the last value remains visible while it recomputes.
template <typename T>
class AsyncProvider : public ProviderBase
{
public:
    using Compute = std::function<QCoro::Task<T>(Ref &)>;

    AsyncProvider(const char *name, Compute compute)
        : ProviderBase(name)
        , m_compute(std::move(compute))
    {
    }

    [[nodiscard]] const Compute &compute() const noexcept { return m_compute; }

private:
    Compute m_compute;
};

} // namespace zantrel::state
