/*
 * Checks how the chosen target UID is trimmed and how the short list of recently used UIDs is
 * stored, ordered and cached. Most tests go through Fixture, which puts a preference store on a
 * temporary file into a container and runs the repository's tasks to their end. What load returns
 * and what the store holds are looked at separately, because load filters the stored list. The
 * last test covers the provider, which keeps its loaded value until it is invalidated and read
 * again.
 */
#include "core/errors.h"
#include "features/sender/recent_target_uids_provider.h"
#include "features/sender/target_uid_provider.h"
#include "core/state/container.h"
#include "support/task_outcome.h"
#include "support/sample_uids.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace zantrel;
using namespace zantrel::test;
using namespace zantrel::test::sample_uids;

namespace {

// A container whose preference store is a file of the test's own.
struct Fixture {
    // The order of these members matters: the file path needs the directory and the store needs
    // the path. Destruction runs backwards, so the container and store are gone before the
    // directory is deleted.
    QTemporaryDir directory;
    QString file = directory.filePath(QStringLiteral("preferences.ini"));
    std::shared_ptr<platform::PreferenceStore> store = std::make_shared<platform::PreferenceStore>(file);
    state::Container container;

    // The override is set here so that it is in place before a test first reads the repository.
    Fixture() { container.overrideWithValue(platform::preferenceStoreProvider, store); }

    const RecentTargetUidsRepository &repository() { return *container.read(recentTargetUidsRepositoryProvider); }

    QStringList load()
    {
        // A failed task is rethrown before its value is touched, so the failure surfaces in the
        // test.
        auto outcome = runToEnd(repository().load());
        outcome->rethrow();
        return *outcome->value;
    }

    void remember(const QString &uid)
    {
        auto outcome = runToEnd(repository().remember(uid));
        outcome->rethrow();
    }

    // The raw stored value, without the filtering and limit that load applies.
    QVariant stored() const { return store->value(RecentTargetUidsRepository::preferenceKey); }
};

} // namespace

class RecentTargetUidsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void selectTrimsAndKeepsTheCase()
    {
        state::Container container;
        TargetUidNotifier &target = *container.read(targetUidProvider);
        QCOMPARE(target.state(), std::nullopt);
        int notified = 0;
        connect(&target, &state::NotifierBase::stateChanged, this, [&] { ++notified; });
        // U+FEFF is not a space to QString::trimmed(), so the trimming here has to reach further
        // than that.
        target.select(QStringLiteral("\u00a0\uFEFF AAAAAAAA-0000-4000-8000-00000000000A \n"));
        QCOMPARE(target.state(), QStringLiteral("AAAAAAAA-0000-4000-8000-00000000000A"));
        QCOMPARE(notified, 1);
    }

    void firstStartIsEmpty()
    {
        Fixture fixture;
        QCOMPARE(fixture.load(), QStringList());
    }

    void deliveriesOrderTheList()
    {
        Fixture fixture;
        // After e the list is e, d, c, b, with a pushed out by the limit of four. The second c
        // moves to the front, and b survives because the old c is removed before the list is cut.
        for (const QString &uid : {a, b, c, d, e, c}) {
            fixture.remember(uid);
        }
        const QStringList expected{c, e, d, b};
        QCOMPARE(fixture.load(), expected);
        QCOMPARE(fixture.stored().toStringList(), expected); // at most 4 written
    }

    // The comparison is case-sensitive, so a and its upper-case form are two entries. Text that is
    // not a UID is ignored without a failure.
    void rememberTrimsAndComparesExactly()
    {
        Fixture fixture;
        fixture.remember(a);
        fixture.remember(QStringLiteral("  ") + a.toUpper() + QStringLiteral("\t"));
        fixture.remember(QStringLiteral("not a uid"));
        QCOMPARE(fixture.load(), QStringList({a.toUpper(), a}));
    }

    void loadIsTolerant()
    {
        Fixture fixture;
        const QString padded = QStringLiteral(" ") + b + QStringLiteral(" ");
        fixture.store->setTextList(RecentTargetUidsRepository::preferenceKey, {a, QStringLiteral("garbage"), padded, c, d, e, f});
        // The garbage entry does not use up one of the four places, so d still fits.
        QCOMPARE(fixture.load(), QStringList({a, padded, c, d})); // kept exactly as stored

        // The next remember drops what load skipped, and trims what it keeps.
        fixture.remember(f);
        // The new f takes the first place and d falls off the end; padded is expected with its
        // spaces.
        QCOMPARE(fixture.stored().toStringList(), QStringList({f, a, padded, c}));
    }

    void aValueThatIsNotAListFails()
    {
        QTemporaryDir directory;
        const QString file = directory.filePath(QStringLiteral("preferences.ini"));
        // The temporary QSettings writes its file when destroyed at the end of this statement,
        // before the store below opens it. Fixture would create the store too early for that.
        QSettings(file, QSettings::IniFormat).setValue(RecentTargetUidsRepository::preferenceKey, QByteArray("\x01\x02"));
        state::Container container;
        container.overrideWithValue(platform::preferenceStoreProvider, std::make_shared<platform::PreferenceStore>(file));
        const auto &repository = *container.read(recentTargetUidsRepositoryProvider);

        const auto loaded = runToEnd(repository.load());
        QVERIFY_THROWS_EXCEPTION(PlatformError, loaded->rethrow());
        // Remembering reads the old list first, so it fails in the same way as loading.
        const auto remembered = runToEnd(repository.remember(a));
        QVERIFY_THROWS_EXCEPTION(PlatformError, remembered->rethrow());
        QCOMPARE(failureText(remembered->failure), failureText(loaded->failure));

        // Not a UID: nothing is read, so nothing fails.
        QVERIFY(!runToEnd(repository.remember(QStringLiteral("x")))->failure);
    }

    // The second call starts without waiting for the first. If both read the list before either
    // wrote it, the later write would lose the other UID.
    void overlappingRemembersKeepBoth()
    {
        Fixture fixture;
        auto first = startCollecting(fixture.repository().remember(a));
        auto second = startCollecting(fixture.repository().remember(b));
        QTRY_VERIFY(first->done && second->done);
        QCOMPARE(fixture.load(), QStringList({b, a}));
    }

    void providerKeepsItsHolderAndReloadsOnlyWhenInvalidated()
    {
        Fixture fixture;
        fixture.remember(a);
        const auto holder = fixture.container.read(recentTargetUidsProvider);
        QTRY_VERIFY(!holder->snapshot().isLoading);
        QCOMPARE(holder->snapshot().value, QStringList({a}));

        // Writing to the repository does not refresh the provider by itself.
        fixture.remember(b);
        QCOMPARE(fixture.container.read(recentTargetUidsProvider)->snapshot().value, QStringList({a})); // kept

        fixture.container.invalidate(recentTargetUidsProvider);
        QCOMPARE(holder->snapshot().value, QStringList({a})); // still shown until the next read
        // This read returns the same holder and also starts the reload; the new list arrives
        // later, hence the waiting comparison below.
        QCOMPARE(fixture.container.read(recentTargetUidsProvider), holder);
        QTRY_COMPARE(holder->snapshot().value, QStringList({b, a}));
    }
};

// The tests need an event loop for the waiting checks but no display, so a QCoreApplication is
// enough.
QTEST_GUILESS_MAIN(RecentTargetUidsTest)
#include "recent_target_uids_test.moc"
