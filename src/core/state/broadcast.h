#pragma once

#include "core/async/event_loop.h"
#include "core/errors.h"

#include <functional>
#include <memory>
#include <vector>

namespace zantrel::state {

namespace detail {

class ListenerSlotBase
{
public:
    virtual ~ListenerSlotBase() = default;
    virtual void detach() = 0;
    bool active = true;
};

template <typename T>
struct ChannelState;

template <typename T>
class ListenerSlot final : public ListenerSlotBase
{
public:
    ListenerSlot(std::function<void(const T &)> onEvent, std::function<void()> onDone, std::weak_ptr<ChannelState<T>> channel)
        : onEvent(std::move(onEvent))
        , onDone(std::move(onDone))
        , m_channel(std::move(channel))
    {
    }

    void detach() override;

    std::function<void(const T &)> onEvent;
    std::function<void()> onDone;

private:
    std::weak_ptr<ChannelState<T>> m_channel;
};

template <typename T>
struct ChannelState {
    std::vector<std::shared_ptr<ListenerSlot<T>>> listeners;
    bool closed = false;
};

template <typename T>
void ListenerSlot<T>::detach()
{
    active = false;
    if (auto channel = m_channel.lock()) {
        std::erase_if(channel->listeners, [this](const auto &slot) { return slot.get() == this; });
    }
}

} // namespace detail

// A listener's handle: cancelling it, or destroying it, detaches the listener at once, so no
// event reaches it afterwards, not even one already on its way.
class Subscription
{
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<detail::ListenerSlotBase> slot) noexcept
        : m_slot(std::move(slot))
    {
    }
    Subscription(Subscription &&other) noexcept = default;
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_slot = std::move(other.m_slot);
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { cancel(); }

    void cancel()
    {
        if (m_slot) {
            m_slot->detach();
            m_slot.reset();
        }
    }

    [[nodiscard]] bool isActive() const noexcept { return m_slot && m_slot->active; }

private:
    std::shared_ptr<detail::ListenerSlotBase> m_slot;
};

// A view of a channel for listeners.
template <typename T>
class Stream
{
public:
    explicit Stream(std::shared_ptr<detail::ChannelState<T>> channel)
        : m_channel(std::move(channel))
    {
    }

    // The listener receives every event added from now on, and onDone once the channel closes.
    [[nodiscard]] Subscription listen(std::function<void(const T &)> onEvent, std::function<void()> onDone = {}) const
    {
        auto slot = std::make_shared<detail::ListenerSlot<T>>(std::move(onEvent), std::move(onDone), m_channel);
        if (m_channel->closed) {
            postToEventLoop([slot] { finish(*slot); });
        } else {
            m_channel->listeners.push_back(slot);
        }
        return Subscription(slot);
    }

    // Listeners attached and not yet cancelled.
    [[nodiscard]] size_t listenerCount() const noexcept { return m_channel->listeners.size(); }

private:
    template <typename>
    friend class BroadcastChannel;

    static void finish(detail::ListenerSlot<T> &slot)
    {
        if (slot.active) {
            slot.active = false;
            if (slot.onDone) {
                slot.onDone();
            }
        }
    }

    std::shared_ptr<detail::ChannelState<T>> m_channel;
};

// Delivers each event to the listeners attached when it was added, in the order they were
// attached, always later on the event loop and never inside add(). Nothing is buffered for
// listeners that attach later.
template <typename T>
class BroadcastChannel
{
public:
    BroadcastChannel()
        : m_state(std::make_shared<detail::ChannelState<T>>())
    {
    }
    BroadcastChannel(const BroadcastChannel &) = delete;
    BroadcastChannel &operator=(const BroadcastChannel &) = delete;

    [[nodiscard]] Stream<T> stream() const { return Stream<T>(m_state); }
    [[nodiscard]] bool isClosed() const noexcept { return m_state->closed; }

    void add(T event)
    {
        if (m_state->closed) {
            throw StateError(QStringLiteral("cannot add an event to a closed channel"));
        }
        if (m_state->listeners.empty()) {
            return;
        }
        postToEventLoop([listeners = m_state->listeners, event = std::move(event)] {
            for (const auto &slot : listeners) {
                if (slot->active) {
                    slot->onEvent(event);
                }
            }
        });
    }

    // Ends every listener, after the events already added have reached them.
    void close()
    {
        if (m_state->closed) {
            return;
        }
        m_state->closed = true;
        postToEventLoop([listeners = std::exchange(m_state->listeners, {})] {
            for (const auto &slot : listeners) {
                Stream<T>::finish(*slot);
            }
        });
    }

private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

} // namespace zantrel::state
