#pragma once

#include <QString>

// Receivers A to F for tests of the recent list: valid UIDs that read as letters.
namespace zantrel::test::sample_uids {

inline const QString a = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
inline const QString b = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");
inline const QString c = QStringLiteral("cccccccc-0000-4000-8000-000000000003");
inline const QString d = QStringLiteral("dddddddd-0000-4000-8000-000000000004");
inline const QString e = QStringLiteral("eeeeeeee-0000-4000-8000-000000000005");
inline const QString f = QStringLiteral("ffffffff-0000-4000-8000-000000000006");

} // namespace zantrel::test::sample_uids
