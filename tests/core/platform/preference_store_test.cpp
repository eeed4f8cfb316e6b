#include "core/errors.h"
#include "core/platform/preference_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zantrel;
using namespace zantrel::platform;

class PreferenceStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesThroughAtOnce()
    {
        QTemporaryDir directory;
        const QString file = directory.filePath(QStringLiteral("preferences.ini"));
        PreferenceStore store(file);
        store.setText(QStringLiteral("user_uid"), QStringLiteral("Ünïcode"));
        store.setTextList(QStringLiteral("recent_target_uids"), {QStringLiteral("a"), QStringLiteral("b")});

        // Another reader sees it without the first store being destroyed.
        PreferenceStore other(file);
        QCOMPARE(other.text(QStringLiteral("user_uid")), QStringLiteral("Ünïcode"));
        QCOMPARE(other.value(QStringLiteral("recent_target_uids")).toStringList(), QStringList({"a", "b"}));

        store.remove(QStringLiteral("user_uid"));
        QCOMPARE(PreferenceStore(file).text(QStringLiteral("user_uid")), std::nullopt);
    }

    void textIsOnlyText()
    {
        QTemporaryDir directory;
        PreferenceStore store(directory.filePath(QStringLiteral("preferences.ini")));
        store.setTextList(QStringLiteral("user_uid"), {QStringLiteral("a"), QStringLiteral("b")});
        QCOMPARE(store.text(QStringLiteral("user_uid")), std::nullopt);
        QCOMPARE(store.text(QStringLiteral("missing")), std::nullopt);
    }

    void failedWriteFails()
    {
        if (geteuid() == 0) {
            QSKIP("root can write anywhere");
        }
        QTemporaryDir directory;
        const QString file = directory.filePath(QStringLiteral("preferences.ini"));
        PreferenceStore store(file);
        QFile::setPermissions(directory.path(), QFile::ReadOwner | QFile::ExeOwner);
        QVERIFY_THROWS_EXCEPTION(StateError, store.setText(QStringLiteral("user_uid"), QStringLiteral("x")));
        QFile::setPermissions(directory.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

QTEST_GUILESS_MAIN(PreferenceStoreTest)
#include "preference_store_test.moc"
