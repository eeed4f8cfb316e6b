/*
 * Supplies the default keyboard, which types nothing: type fails with the reason, and access
 * reports Unavailable with the same reason in its problem text, whatever its argument.
 */
#include "core/platform/keyboard_output.h"

#include "core/errors.h"

namespace zantrel::platform {

namespace {

const QString noKeyboard = QStringLiteral("в этой сборке приложения нет ввода с клавиатуры");

class NoKeyboardOutput final : public KeyboardOutput
{
public:
    QCoro::Task<> type(QString) override
    {
        throw PlatformError(noKeyboard);
        // Never reached, but it makes this function a coroutine, so the exception is stored in the
        // task and surfaces when awaited instead of at the call.
        co_return;
    }

    QCoro::Task<KeyboardAccess> access(bool) override
    {
        co_return KeyboardAccess{.note = QStringLiteral("Ввод с клавиатуры недоступен."),
                                 .state = KeyboardAccess::State::Unavailable,
                                 .problem = QStringLiteral("Коды не будут введены: %1.").arg(noKeyboard)};
    }
};

} // namespace

const state::Provider<std::shared_ptr<KeyboardOutput>> keyboardOutputProvider(
    "keyboardOutput", [](state::Ref &) { return std::make_shared<NoKeyboardOutput>(); });

} // namespace zantrel::platform
