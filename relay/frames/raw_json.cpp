#include "frames/raw_json.h"

#include "core/wire/frame_decoding.h"
#include "core/utf8.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace zantrel::relayserver {

namespace {

bool isHexDigit(char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// One pass over the text with an explicit stack, so hostile nesting costs no recursion.
class Scanner
{
public:
    explicit Scanner(std::string_view text) noexcept
        : m_text(text)
    {
    }

    bool object(std::span<RawMember> wanted) noexcept
    {
        skipSpace();
        if (!peek('{')) {
            return false;
        }
        std::string_view key;
        std::size_t valueStart = 0;
        bool inMember = false;
        for (;;) {
            // At a value.
            skipSpace();
            if (m_depth == 1 && inMember) {
                valueStart = m_at;
            }
            bool ended = false;
            if (!value(ended)) {
                return false;
            }
            if (!ended) {
                // A container opened with something in it: its first value comes next.
                if (m_stack[m_depth] == Container::object && !memberKey(key, inMember)) {
                    return false;
                }
                continue;
            }
            // After a value: a comma goes on to the next, a bracket closes its container.
            for (;;) {
                if (m_depth == 1 && inMember) {
                    remember(wanted, key, m_text.substr(valueStart, m_at - valueStart));
                    inMember = false;
                }
                skipSpace();
                if (m_depth == 0) {
                    return m_at == m_text.size();
                }
                if (take(',')) {
                    if (m_stack[m_depth] == Container::object && !memberKey(key, inMember)) {
                        return false;
                    }
                    break;
                }
                if (!closeContainer()) {
                    return false;
                }
            }
        }
    }

private:
    enum class Container : std::uint8_t { object, array };
    static constexpr int maxDepth = wire::maxJsonDepth;
    static constexpr std::int64_t maxDecimalDigits = 308;
    static constexpr std::int64_t exponentBound = 1'000'000;

    // A scalar sets `ended`; an opened container leaves it unset unless it closes at once.
    bool value(bool &ended) noexcept
    {
        if (m_at >= m_text.size()) {
            return false;
        }
        const char c = m_text[m_at];
        if (c == '{' || c == '[') {
            if (m_depth == maxDepth) {
                return false;
            }
            ++m_at;
            m_stack[++m_depth] = c == '{' ? Container::object : Container::array;
            skipSpace();
            if (take(c == '{' ? '}' : ']')) {
                --m_depth;
                ended = true;
            }
            return true;
        }
        ended = true;
        if (c == '"') {
            return string();
        }
        if (c == '-' || isDigit(c)) {
            return number();
        }
        return literal("true") || literal("false") || literal("null");
    }

    // A key, its colon and the space before the value; only inside an object.
    bool memberKey(std::string_view &key, bool &inMember) noexcept
    {
        skipSpace();
        const std::size_t start = m_at + 1;
        if (!peek('"') || !string()) {
            return false;
        }
        if (m_depth == 1) {
            key = m_text.substr(start, m_at - 1 - start);
            // The key a reader sees is the unescaped one, which the raw text would not match.
            if (key.find('\\') != std::string_view::npos) {
                return false;
            }
            inMember = true;
        }
        skipSpace();
        return take(':');
    }

    bool closeContainer() noexcept
    {
        const char close = m_stack[m_depth] == Container::object ? '}' : ']';
        if (!take(close)) {
            return false;
        }
        --m_depth;
        return true;
    }

    bool string() noexcept
    {
        ++m_at; // the opening quote
        while (m_at < m_text.size()) {
            const auto c = static_cast<unsigned char>(m_text[m_at]);
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c < 0x20U) {
                return false;
            }
            if (c == '\\') {
                if (!escape()) {
                    return false;
                }
            } else if (c < 0x80U) {
                ++m_at;
            } else {
                const std::size_t length = utf8SequenceLength(m_text.substr(m_at));
                if (length == 0) {
                    return false;
                }
                m_at += length;
            }
        }
        return false;
    }

    bool escape() noexcept
    {
        ++m_at;
        if (m_at >= m_text.size()) {
            return false;
        }
        const char c = m_text[m_at++];
        if (c != 'u') {
            return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't';
        }
        unsigned unit = 0;
        if (!hexUnit(unit)) {
            return false;
        }
        if (unit >= 0xDC00U && unit <= 0xDFFFU) {
            return false; // a low surrogate with no high one before it
        }
        if (unit >= 0xD800U && unit <= 0xDBFFU) {
            unsigned low = 0;
            if (m_text.substr(m_at, 2) != "\\u") {
                return false;
            }
            m_at += 2;
            return hexUnit(low) && low >= 0xDC00U && low <= 0xDFFFU;
        }
        return true;
    }

    bool hexUnit(unsigned &unit) noexcept
    {
        if (m_text.size() - m_at < 4) {
            return false;
        }
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_at++];
            if (!isHexDigit(c)) {
                return false;
            }
            unit = unit * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        return true;
    }

    // Also false for a valid number that might not fit a double: a reader refuses those as an
    // overflow, so passing one on would hand a device a frame it cannot read.
    bool number() noexcept
    {
        take('-');
        const std::size_t integerStart = m_at;
        if (take('0')) {
            // no leading zeros
        } else if (!digits()) {
            return false;
        }
        const auto integerDigits = static_cast<std::int64_t>(m_at - integerStart);
        if (take('.') && !digits()) {
            return false;
        }
        std::int64_t exponent = 0;
        if (take('e') || take('E')) {
            const bool negative = !take('+') && take('-');
            if (!exponentDigits(exponent)) {
                return false;
            }
            exponent = negative ? -exponent : exponent;
        }
        // Below 10^308, so well within a double's range (about 1.8e308) after rounding.
        return integerDigits + exponent <= maxDecimalDigits;
    }

    // An exponent's value, held at a bound far past any that fits a double.
    bool exponentDigits(std::int64_t &exponent) noexcept
    {
        const std::size_t start = m_at;
        for (; m_at < m_text.size() && isDigit(m_text[m_at]); ++m_at) {
            exponent = std::min<std::int64_t>(exponent * 10 + (m_text[m_at] - '0'), exponentBound);
        }
        return m_at > start;
    }

    bool digits() noexcept
    {
        const std::size_t start = m_at;
        while (m_at < m_text.size() && isDigit(m_text[m_at])) {
            ++m_at;
        }
        return m_at > start;
    }

    bool literal(std::string_view word) noexcept
    {
        if (m_text.substr(m_at, word.size()) != word) {
            return false;
        }
        m_at += word.size();
        return true;
    }

    void skipSpace() noexcept
    {
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return;
            }
            ++m_at;
        }
    }

    [[nodiscard]] bool peek(char c) const noexcept { return m_at < m_text.size() && m_text[m_at] == c; }

    bool take(char c) noexcept
    {
        if (!peek(c)) {
            return false;
        }
        ++m_at;
        return true;
    }

    static void remember(std::span<RawMember> wanted, std::string_view key, std::string_view value) noexcept
    {
        for (auto &member : wanted) {
            if (member.key == key) {
                member.value = value;
            }
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    int m_depth = 0;
    std::array<Container, maxDepth + 1> m_stack{};
};

} // namespace

bool scanJsonObject(std::string_view text, std::span<RawMember> wanted) noexcept
{
    return Scanner(text).object(wanted);
}

} // namespace zantrel::relayserver
