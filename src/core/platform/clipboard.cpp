/*
 * Puts text on Qt's clipboard and counts it as placed only when reading it back gives the same
 * string.
 */
#include "clipboard.h"

#include "core/errors.h"

#include <QClipboard>
#include <QGuiApplication>

namespace zantrel::platform {

namespace {

class SystemClipboard final : public Clipboard
{
public:
    void setText(const QString &text) override
    {
        // Fetched on each call, so the class holds no state. QClipboard belongs to the GUI thread,
        // so call it from there.
        QClipboard *const clipboard = QGuiApplication::clipboard();
        if (!clipboard) {
            throw PlatformError(QStringLiteral("no clipboard"));
        }
        clipboard->setText(text);
        // Some platforms refuse silently: read back to be sure it took.
        if (clipboard->text() != text) {
            throw PlatformError(QStringLiteral("the clipboard did not take the text"));
        }
    }
};

} // namespace

const state::Provider<std::shared_ptr<Clipboard>> clipboardProvider(
    "clipboard", [](state::Ref &) -> std::shared_ptr<Clipboard> { return std::make_shared<SystemClipboard>(); });

} // namespace zantrel::platform
