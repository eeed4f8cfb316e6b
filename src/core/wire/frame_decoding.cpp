/*
 * Turns a WebSocket frame into a JSON object and reads checked fields from it. decodeMessage
 * brings text and binary frames to UTF-8 bytes, and parseObject checks the nesting, parses, and
 * insists on an object. The field readers build on each other: requiredUid calls requiredString,
 * which calls jsonText, and they report bad input as FormatError.
 */
#include "frame_decoding.h"

#include "core/errors.h"
#include "core/wire/json_tree_reader.h"
#include "core/text.h"
#include "core/uid_validator.h"

#include <QStringDecoder>

namespace zantrel::wire {

namespace {

// Counts nesting outside strings; the JSON reader itself reports every other syntax fault.
void checkNestingDepth(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped, so in "a\"[" the inner quote does not
            // end the string and the bracket is not counted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With the limit at 128, the 128th open bracket passes and the 129th throws.
            if (++depth > maxJsonDepth) {
                throw FormatError(QStringLiteral("JSON nesting deeper than %1 levels").arg(maxJsonDepth));
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

Json parseObject(std::string_view utf8)
{
    // Must come before the parse, which would otherwise already have built the deep tree.
    checkNestingDepth(utf8);
    Json value = readJsonTree(utf8);
    if (!value.is_object()) {
        throw FormatError(QStringLiteral("Ответ сервера должен быть JSON-объектом"));
    }
    return value;
}

void checkUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error, instead of keeping it for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() is lazy: the conversion to QString does the work, and hasError() tells nothing
    // before it.
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw FormatError(QStringLiteral("Malformed UTF-8 in binary frame"));
    }
}

} // namespace

Json decodeMessage(const Frame &frame)
{
    if (const auto *text = std::get_if<QString>(&frame)) {
        // Named so that the bytes outlive the view passed to the parser.
        const QByteArray utf8 = text->toUtf8();
        return parseObject(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    }
    const auto &bytes = std::get<QByteArray>(frame);
    checkUtf8(bytes);
    return parseObject(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

// The value must be a string, so callers test is_string() first. Passing the size keeps embedded
// NUL characters.
QString jsonText(const Json &string)
{
    const auto &s = string.get_ref<const std::string &>();
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A missing field, one of another type and a blank one all end in the same FormatError.
QString requiredString(const Json &object, std::string_view key)
{
    const auto field = object.find(key);
    if (field != object.end() && field->is_string()) {
        QString value = trimmed(jsonText(*field));
        if (!value.isEmpty()) {
            return value;
        }
    }
    throw FormatError(QStringLiteral("Поле %1 отсутствует или пустое")
                          .arg(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()))));
}

QString requiredUid(const Json &object, std::string_view key)
{
    QString value = requiredString(object, key);
    if (!isValidUid(value)) {
        throw FormatError(QStringLiteral("%1 не является корректным UUID")
                              .arg(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()))));
    }
    return value;
}

} // namespace zantrel::wire
