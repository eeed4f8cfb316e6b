/*
 * Words the refusal of an oversized message and keeps both sizes as numbers for the caller.
 */
#include "core/wire/message_too_large.h"

#include <QLocale>

namespace zantrel::wire {

namespace {

// Russian digit grouping puts a no-break space between thousands, so 65536 reads as 65 536.
QString byteCount(std::size_t bytes)
{
    return QLocale(QLocale::Russian).toString(static_cast<qulonglong>(bytes));
}

} // namespace

MessageTooLarge::MessageTooLarge(std::size_t bytes, std::size_t limit)
    : Failure(QStringLiteral("Код слишком большой: сообщение с ним занимает %1 байт, сервер принимает не более %2 байт. "
                             "Код не отправлен.")
                  .arg(byteCount(bytes), byteCount(limit)))
    , m_bytes(bytes)
    , m_limit(limit)
{
}

} // namespace zantrel::wire
