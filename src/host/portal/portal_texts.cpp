/*
 * Turns a state of the portal keyboard, a refused key or the reason a session ended into the
 * Russian text the user reads, with an error code where a TypingError is made. Two constant tables
 * hold the wording by state and rowOf picks the row; the functions change nothing shared. A string
 * from portalEndDetail serves later as the `detail` of portalRefusal, which sets it in brackets
 * inside the sentence.
 */
#include "host/portal/portal_texts.h"

#include <algorithm>
#include <array>

namespace zantrel::host {

namespace {

using State = PortalKeyboard::State;
using Access = platform::KeyboardAccess::State;

// What the mode screen says in each state.
struct AccessText
{
    State state;
    Access access;
    // UTF-8, and empty when there is nothing to report, as for Ready.
    const char *problem;
};

// One row for each of the six states. rowOf has no fallback, so a new State needs its row here
// before portalAccess can be asked about it.
constexpr std::array accessTexts{
    AccessText{State::Ready, Access::Ready, ""},
    AccessText{State::Opening, Access::Asking,
               "Рабочий стол спрашивает разрешение на ввод с клавиатуры: ответьте в его окне."},
    AccessText{State::Closed, Access::Closed,
               "Разрешения рабочего стола на ввод нет: коды для программ Wayland не будут введены."},
    AccessText{State::Refused, Access::Refused,
               "В разрешении на ввод отказано: коды для программ Wayland не будут введены."},
    AccessText{State::NoAnswer, Access::NoAnswer,
               "На запрос разрешения не ответили: коды для программ Wayland не будут введены."},
    AccessText{State::Unavailable, Access::Unavailable,
               "Рабочий стол не даёт ни виртуальной клавиатуры, ни разрешения на удалённый ввод: коды для программ "
               "Wayland не будут введены."},
};

// Why a code was not typed in each state but Ready: {detail} stands for the desktop's detail in
// brackets, if any, {seconds} for how long the dialog waited.
struct Refusal
{
    State state;
    // Plain ASCII, since it is read as Latin-1; the reason beside it is UTF-8.
    const char *code;
    const char *reason;
};

// Ready has no row and must not be looked up here. Opening and NoAnswer share the code
// portal_no_answer and differ in the reason; neither has {detail}, so a detail passed with them is
// dropped.
constexpr std::array refusals{
    Refusal{State::Opening, "portal_no_answer",
            "рабочий стол ещё ждёт ответа на запрос разрешения на ввод с клавиатуры: ответьте в его диалоге"},
    Refusal{State::Closed, "portal_closed",
            "разрешение рабочего стола на ввод с клавиатуры не получено{detail}: нажмите «Спросить снова» на экране режима"},
    Refusal{State::Refused, "portal_refused",
            "в разрешении на ввод с клавиатуры отказано в диалоге рабочего стола{detail}: нажмите «Спросить снова» и "
            "разрешите ввод"},
    Refusal{State::NoAnswer, "portal_no_answer",
            "на запрос разрешения на ввод с клавиатуры не ответили за {seconds} с: нажмите «Спросить снова» и "
            "ответьте в диалоге рабочего стола"},
    Refusal{State::Unavailable, "no_way_in",
            "Активное окно — программа Wayland, а ввод в неё недоступен: рабочий стол не даёт ни виртуальной "
            "клавиатуры, ни удалённого ввода с клавиатуры (портал RemoteDesktop){detail}"},
};

const char *const portalNote = "Сеанс Wayland: ввод с разрешения рабочего стола (он спросит его один раз), только "
                               "символы активной раскладки.";
const char *const noWayInNote = "Сеанс Wayland: в окна X11 коды вводятся через XTest, в программы Wayland — нельзя.";

// Starts with a space because it is joined straight onto the end of a reason.
const char *const notTyped = " — код не введён";

// Serves both tables, as each row type has a `state` member.
template <typename Row, std::size_t count>
[[nodiscard]] const Row &rowOf(const std::array<Row, count> &table, State state)
{
    const auto found = std::find_if(table.begin(), table.end(), [state](const Row &row) { return row.state == state; });
    // Callers must pass a state the table has: release builds drop this assertion, and the next
    // line would then read past the end.
    Q_ASSERT(found != table.end());
    return *found;
}

[[nodiscard]] QString inBrackets(const QString &detail)
{
    // The leading space comes with the brackets, so the templates write {detail} right against the
    // word before it: «получено{detail}:» becomes «получено (x):» with a detail and «получено:»
    // without one.
    return detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail);
}

} // namespace

platform::KeyboardAccess portalAccess(PortalKeyboard::State state)
{
    const AccessText &text = rowOf(accessTexts, state);
    // Unavailable means the portal cannot type at all, so its note speaks of XTest for X11 windows
    // instead of the one-time permission.
    const char *note = state == State::Unavailable ? noWayInNote : portalNote;
    return {QString::fromUtf8(note), text.access, QString::fromUtf8(text.problem)};
}

TypingError portalRefusal(PortalKeyboard::State state, const QString &detail, std::chrono::seconds answerWait)
{
    const Refusal &refusal = rowOf(refusals, state);
    // replace() leaves a text without the placeholder as it is, so one chain serves all the rows.
    // With a wait of 60 s the NoAnswer row reads «не ответили за 60 с».
    const QString reason = QString::fromUtf8(refusal.reason)
                               .replace(QStringLiteral("{detail}"), inBrackets(detail))
                               .replace(QStringLiteral("{seconds}"), QString::number(answerWait.count()));
    return TypingError(QString::fromLatin1(refusal.code), reason + QString::fromUtf8(notTyped));
}

TypingError portalKeyRefused(const QString &detail, bool begun)
{
    QString reason = QStringLiteral("портал не принял нажатие клавиши") + inBrackets(detail) + QString::fromUtf8(notTyped);
    // The code as a whole failed, yet the window already holds its first characters, so the user
    // has to be told of both.
    if (begun) {
        reason += QStringLiteral("; начало кода уже введено");
    }
    return TypingError(QStringLiteral("portal_failed"), reason);
}

QString portalEndDetail(PortalEnd why, uint answer)
{
    // There is no default, so the compiler can warn when a new PortalEnd value has no text.
    // `answer` appears in the three cases where the portal replied with a number; the others
    // ignore it.
    switch (why) {
    case PortalEnd::PortalGone:
        return QStringLiteral("служба порталов рабочего стола завершилась");
    case PortalEnd::NoResponse:
        return QStringLiteral("портал не ответил");
    case PortalEnd::NoSession:
        return QStringLiteral("портал не создал сеанс, ответ %1").arg(answer);
    case PortalEnd::NoKeyboard:
        return QStringLiteral("портал не дал выбрать клавиатуру, ответ %1").arg(answer);
    case PortalEnd::StartEnded:
        return QStringLiteral("рабочий стол прервал запрос, ответ %1").arg(answer);
    case PortalEnd::KeyboardNotGranted:
        return QStringLiteral("разрешён ввод без клавиатуры");
    case PortalEnd::SessionClosed:
        return QStringLiteral("рабочий стол закрыл сеанс ввода");
    }
    Q_UNREACHABLE();
}

} // namespace zantrel::host
