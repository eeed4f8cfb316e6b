/*
 * Tests the store of preferences in an INI file: that changes reach the file at once, that values
 * are given out only in the type asked for, and that failures are thrown. Several tests open a
 * second store on the same file, or write the file by hand, to see what a later run would read.
 */
#include "core/errors.h"
#include "core/platform/preference_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace zantrel;
using namespace zantrel::platform;

// Lets the expected lists be a column of the test data, which goes through QVariant.
Q_DECLARE_METATYPE(std::optional<QStringList>)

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
        // Read through a new store, so the removal must have reached the file too.
        QCOMPARE(PreferenceStore(file).text(QStringLiteral("user_uid")), std::nullopt);
    }

    void textIsOnlyText()
    {
        QTemporaryDir directory;
        PreferenceStore store(directory.filePath(QStringLiteral("preferences.ini")));
        store.setTextList(QStringLiteral("user_uid"), {QStringLiteral("a"), QStringLiteral("b")});
        // A key that holds a list counts as having no text: the entries are not joined, nor is the
        // first one taken.
        QCOMPARE(store.text(QStringLiteral("user_uid")), std::nullopt);
        QCOMPARE(store.text(QStringLiteral("missing")), std::nullopt);
    }

    // As a later run reads the file: the text formats write a one-entry list as plain text.
    void textListFromTheFile_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<std::optional<QStringList>>("expected");
        QTest::addColumn<bool>("fails");
        QTest::newRow("absent") << QByteArray() << std::optional<QStringList>() << false;
        // This is how QSettings writes an invalid value; it reads like an absent key, not like a
        // failure.
        QTest::newRow("empty list") << QByteArray("list=@Invalid()") << std::optional<QStringList>() << false;
        // Comes back from the file as a plain string, which the store has to turn into a list of
        // one.
        QTest::newRow("one entry") << QByteArray("list=a") << std::optional<QStringList>(QStringList{"a"}) << false;
        QTest::newRow("two entries") << QByteArray("list=a, b") << std::optional<QStringList>(QStringList{"a", "b"}) << false;
        // Bytes and sizes are neither text nor a list, so asking for a list must throw rather than
        // convert them or report the key as absent.
        QTest::newRow("bytes") << QByteArray("list=@ByteArray(a)") << std::optional<QStringList>() << true;
        QTest::newRow("size") << QByteArray("list=@Size(1 2)") << std::optional<QStringList>() << true;
    }

    void textListFromTheFile()
    {
        QFETCH(QByteArray, line);
        QFETCH(std::optional<QStringList>, expected);
        QFETCH(bool, fails);
        QTemporaryDir directory;
        const QString file = directory.filePath(QStringLiteral("preferences.ini"));
        QFile raw(file);
        QVERIFY(raw.open(QIODevice::WriteOnly));
        // QSettings keeps keys without a group under [General], so the store finds this one as
        // plain "list". An empty line leaves the key absent.
        raw.write("[General]\n" + line + "\n");
        // Closed before the store opens it, so that the line is on disk and not in a buffer.
        raw.close();

        const PreferenceStore store(file);
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(PlatformError, (void)store.textList(QStringLiteral("list")));
        } else {
            QCOMPARE(store.textList(QStringLiteral("list")), expected);
        }
    }

    void failedWriteFails()
    {
        if (geteuid() == 0) {
            // File permissions do not hold root back, so the write would succeed and the test
            // prove nothing.
            QSKIP("root can write anywhere");
        }
        QTemporaryDir directory;
        const QString file = directory.filePath(QStringLiteral("preferences.ini"));
        PreferenceStore store(file);
        // Without write permission on the folder the file, which does not exist yet, cannot be
        // created.
        QFile::setPermissions(directory.path(), QFile::ReadOwner | QFile::ExeOwner);
        QVERIFY_THROWS_EXCEPTION(StateError, store.setText(QStringLiteral("user_uid"), QStringLiteral("x")));
        // Gives the permission back so that QTemporaryDir can remove the folder.
        QFile::setPermissions(directory.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

QTEST_GUILESS_MAIN(PreferenceStoreTest)
#include "preference_store_test.moc"
