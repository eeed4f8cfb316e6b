#include "host/text_typer.h"

#include "host/typing_error.h"
#include "host/typing_steps.h"

#include <ApplicationServices/ApplicationServices.h>

namespace zantrel::host {

namespace {

// Virtual key codes of the ANSI keyboard (kVK_Return, kVK_Tab, kVK_ANSI_RightBracket in
// Carbon's Events.h).
constexpr CGKeyCode returnKey = 0x24;
constexpr CGKeyCode tabKey = 0x30;
constexpr CGKeyCode rightBracketKey = 0x1e;

// A press and a release; with characters attached, the target receives those characters
// whatever key code and layout are in effect.
void postKey(CGKeyCode key, const UniChar *characters, UniCharCount count, CGEventFlags flags = 0)
{
    for (const bool down : {true, false}) {
        CGEventRef event = CGEventCreateKeyboardEvent(nullptr, key, down);
        if (!event) {
            throw TypingError(QStringLiteral("typing_failed"),
                              QStringLiteral("системе macOS не удалось создать событие клавиатуры"));
        }
        if (count > 0) {
            CGEventKeyboardSetUnicodeString(event, count, characters);
        }
        if (flags != 0) {
            CGEventSetFlags(event, flags);
        }
        CGEventPost(kCGHIDEventTap, event);
        CFRelease(event);
    }
}

} // namespace

void typeText(const QString &text)
{
    const QList<TypingStep> steps = typingSteps(text);
    if (!AXIsProcessTrusted()) {
        throw TypingError(
            QStringLiteral("not_permitted"),
            QStringLiteral("система macOS не разрешает этой программе вводить с клавиатуры: разрешите в «Системных "
                           "настройках», «Конфиденциальность и безопасность», «Универсальный доступ»"));
    }
    for (const TypingStep &step : steps) {
        switch (step.kind) {
        case TypingStep::Kind::Text:
            for (qsizetype i = 0; i < step.text.size(); ++i) {
                // A surrogate pair is one character and goes in one event.
                const UniCharCount count = step.text.at(i).isHighSurrogate() && i + 1 < step.text.size() ? 2 : 1;
                postKey(0, reinterpret_cast<const UniChar *>(step.text.constData() + i), count);
                i += qsizetype(count) - 1;
            }
            break;
        case TypingStep::Kind::Return:
            postKey(returnKey, nullptr, 0);
            break;
        case TypingStep::Kind::Tab:
            postKey(tabKey, nullptr, 0);
            break;
        case TypingStep::Kind::GroupSeparator: {
            // Ctrl+] as wedge scanners send it; the character is the GS a terminal makes of it.
            const UniChar separator = UniChar(groupSeparator);
            postKey(rightBracketKey, &separator, 1, kCGEventFlagMaskControl);
            break;
        }
        }
    }
}

} // namespace zantrel::host
