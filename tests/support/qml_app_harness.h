#pragma once

#include "app/app_context.h"
#include "core/platform/clipboard.h"
#include "core/providers/connection_provider.h"
#include "support/memory_token_storage.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

namespace zantrel::test {

// A connection notifier whose states the test publishes by hand; retryNow still runs a real
// cycle against the storage and connector of the container.
class ScriptedConnection final : public ConnectionNotifier
{
public:
    explicit ScriptedConnection(state::Ref &ref)
        : ConnectionNotifier(ref, Idle{})
    {
    }
    using ConnectionNotifier::publish;
};

class FakeClipboard final : public platform::Clipboard
{
public:
    QString text;
    bool fails = false;
    void setText(const QString &value) override;
};

// The real QML application, offscreen, around a test container: scripted connection, fake
// clipboard, token storage in memory, preferences in a file of its own.
class QmlAppHarness
{
public:
    QmlAppHarness();
    ~QmlAppHarness();

    // Loads the root view; overrides must be made before.
    void load();

    [[nodiscard]] ScriptedConnection &connection();
    void publish(ConnectionPhase phase, int attempt, std::optional<QString> uid = std::nullopt,
                 std::optional<ConnectionException> error = std::nullopt);
    void publishConnected(const QString &uid);

    [[nodiscard]] QQuickWindow &window() const;
    // The visible item with this objectName, or null.
    [[nodiscard]] QQuickItem *find(const QString &objectName) const;
    [[nodiscard]] QString textOf(const QString &objectName) const;
    void click(const QString &objectName);
    // Focuses the item, once it is shown, and types the text into it a key per character.
    void type(const QString &objectName, const QString &text);

    QTemporaryDir directory;
    std::shared_ptr<MemoryTokenStorage> storage = std::make_shared<MemoryTokenStorage>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    state::Container container;
    AppContext context{container};
    std::unique_ptr<QQmlApplicationEngine> engine;
};

} // namespace zantrel::test
