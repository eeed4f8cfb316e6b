#include "host/text_typer.h"

#include "host/typing_error.h"
#include "host/typing_steps.h"

#include <windows.h>

#include <vector>

namespace zantrel::host {

namespace {

void appendKeyEvent(std::vector<INPUT> &inputs, WORD key, DWORD flags)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = flags;
    inputs.push_back(input);
}

void appendVirtualKey(std::vector<INPUT> &inputs, WORD key)
{
    appendKeyEvent(inputs, key, 0);
    appendKeyEvent(inputs, key, KEYEVENTF_KEYUP);
}

// Ctrl+] as wedge scanners send it: VK_OEM_6 is the key right of P, which Windows layouts map
// to GS with Control held.
void appendGroupSeparator(std::vector<INPUT> &inputs)
{
    appendKeyEvent(inputs, VK_CONTROL, 0);
    appendVirtualKey(inputs, VK_OEM_6);
    appendKeyEvent(inputs, VK_CONTROL, KEYEVENTF_KEYUP);
}

// Each UTF-16 unit on its own; Windows joins surrogate pairs. Independent of the layout.
void appendUnicodeUnit(std::vector<INPUT> &inputs, char16_t unit)
{
    for (const DWORD flags : {DWORD(KEYEVENTF_UNICODE), DWORD(KEYEVENTF_UNICODE | KEYEVENTF_KEYUP)}) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wScan = unit;
        input.ki.dwFlags = flags;
        inputs.push_back(input);
    }
}

} // namespace

void typeText(const QString &text)
{
    std::vector<INPUT> inputs;
    for (const TypingStep &step : typingSteps(text)) {
        switch (step.kind) {
        case TypingStep::Kind::Text:
            for (const QChar c : step.text) {
                appendUnicodeUnit(inputs, c.unicode());
            }
            break;
        case TypingStep::Kind::Return:
            appendVirtualKey(inputs, VK_RETURN);
            break;
        case TypingStep::Kind::Tab:
            appendVirtualKey(inputs, VK_TAB);
            break;
        case TypingStep::Kind::GroupSeparator:
            appendGroupSeparator(inputs);
            break;
        }
    }
    if (inputs.empty()) {
        return;
    }
    // One call, so no other input can land between the keys of one code.
    const UINT sent = SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size()) {
        throw TypingError(
            QStringLiteral("typing_failed"),
            QStringLiteral("система Windows приняла %1 из %2 нажатий клавиш (ошибка %3); возможно, активно окно "
                           "программы, запущенной с более высокими правами")
                .arg(QString::number(sent), QString::number(inputs.size()), QString::number(GetLastError())));
    }
}

} // namespace zantrel::host
