#pragma once

namespace zantrel::state {

class Container;

// Names the container the interface reads while the scope lives. Objects that QML creates get
// no constructor arguments, so screen models find their container here; the entry point (or a
// test) opens the scope before loading a view. The latest scope opened wins.
class ContainerScope
{
public:
    explicit ContainerScope(Container &container) noexcept;
    ~ContainerScope();
    ContainerScope(const ContainerScope &) = delete;
    ContainerScope &operator=(const ContainerScope &) = delete;

    // The container of the open scope; throws StateError when none is open.
    [[nodiscard]] static Container &current();

private:
    Container &m_container;
};

} // namespace zantrel::state
