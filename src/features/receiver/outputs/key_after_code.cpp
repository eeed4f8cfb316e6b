#include "features/receiver/outputs/key_after_code.h"

#include "features/receiver/persisted_names.h"

namespace zantrel::receiver {

namespace {

const PersistedNames<KeyAfterCode, 3> keyNames{{
    {KeyAfterCode::none, "none"},
    {KeyAfterCode::enter, "enter"},
    {KeyAfterCode::tab, "tab"},
}};

} // namespace

QString keyAfterCodeName(KeyAfterCode key)
{
    return persistedName(keyNames, key);
}

std::optional<KeyAfterCode> keyAfterCodeFromName(const QString &name)
{
    return valueOfPersistedName(keyNames, name);
}

QString textWithKeyAfter(const QString &code, KeyAfterCode key)
{
    switch (key) {
    case KeyAfterCode::none:
        return code;
    case KeyAfterCode::enter:
        // A lone CR: an LF would join a code's own trailing CR into a single line break.
        return code + QLatin1Char('\r');
    case KeyAfterCode::tab:
        return code + QLatin1Char('\t');
    }
    Q_UNREACHABLE();
}

} // namespace zantrel::receiver
