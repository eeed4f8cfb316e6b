// The autostart entry as the desktop session reads it: the command of the installed desktop
// entry (or this program, quoted) with --background, valid for desktop-file-validate, and gone
// when switched off.
#include "core/errors.h"
#include "core/platform/autostart_entry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace zantrel;
using platform::AutostartEntry;

namespace {

// Creates the parent folders first, and replaces an existing file. The file is closed on return,
// so its content is on disk for the next reader.
void write(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// desktop-file-validate's complaints; empty when it accepts the file.
QString validationErrors(const QString &path)
{
    QProcess validate;
    // Complaints may come on either output channel; merged, one readAll() gets them all.
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {path});
    // Also false when the program could not be started. The text returned is not empty, so the
    // caller's comparison fails instead of passing unnoticed.
    if (!validate.waitForFinished(30000)) {
        return QStringLiteral("desktop-file-validate did not run");
    }
    const QString output = QString::fromUtf8(validate.readAll());
    // A zero exit code alone is not enough: output with the word "error" counts as a refusal too.
    // Other remarks are let through.
    return validate.exitCode() == 0 && !output.contains(QStringLiteral("error")) ? QString() : output;
}

// Gives the first Exec line as it stands in the file, with its escapes, so that the tests compare
// the exact bytes written. A missing file or line gives a null string.
QString execOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("Exec=")) {
            return QString::fromUtf8(line.mid(5));
        }
    }
    return {};
}

} // namespace

class AutostartEntryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
            // Skipping in initTestCase() skips the whole class, not just one test.
            QSKIP("needs desktop-file-validate (desktop-file-utils)");
        }
    }

    void runsTheInstalledCommandInTheBackground_data()
    {
        // The installed entry's Exec line in the second application folder (none: not installed),
        // the program running now, and the command the entry runs.
        QTest::addColumn<QByteArray>("installedExec");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("command");
        // The running program's path is not in the expected command: an installed entry goes
        // before it.
        QTest::newRow("from the package") << QByteArray("Exec=zantrel") << "/tmp/build/zantrel" << "zantrel --background";
        // %U stands for files to open, and a start at login has none, so it goes, while the quotes
        // needed for the space stay.
        QTest::newRow("field codes dropped, quoting kept")
            << QByteArray("Exec=\"/opt/Zantrel Desk/zantrel\" %U") << "/tmp/zantrel" << "\"/opt/Zantrel Desk/zantrel\" --background";
        // The two spaces inside the quotes belong to the path and must survive; those before %f
        // only separate arguments, and a single one is left before --background.
        QTest::newRow("a quoted path keeps its spaces")
            << QByteArray("Exec=\"/opt/Zantrel  2/zantrel\"  %f") << "/tmp/zantrel" << "\"/opt/Zantrel  2/zantrel\" --background";
        QTest::newRow("an escaped quote inside quotes")
            << QByteArray("Exec=\"/opt/a \\\\\"  b/zantrel\" --x %U") << "/tmp/zantrel"
            << "\"/opt/a \\\\\"  b/zantrel\" --x --background";
        QTest::newRow("not installed: this program") << QByteArray() << "/opt/zantrel/bin/zantrel"
                                                     << "/opt/zantrel/bin/zantrel --background";
        QTest::newRow("not installed, a path to quote")
            << QByteArray() << "/home/ann/my apps/$HOME\\100%/zantrel"
            << "\"/home/ann/my apps/\\\\$HOME\\\\\\\\100%%/zantrel\" --background";
    }

    void runsTheInstalledCommandInTheBackground()
    {
        QFETCH(QByteArray, installedExec);
        QFETCH(QString, program);
        QFETCH(QString, command);
        QTemporaryDir home;
        const QString applications = home.filePath(QStringLiteral("share/applications"));
        if (!installedExec.isEmpty()) {
            // The action's Exec=other comes after the main one and must not be taken for the
            // command.
            write(applications + QStringLiteral("/org.zantrel.Zantrel.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Zantrel\n" + installedExec + "\n[Desktop Action x]\nExec=other\n");
        }
        // The first applications folder does not exist, so the search has to go on to the second.
        AutostartEntry entry(home.filePath(QStringLiteral("config/autostart")),
                             {home.filePath(QStringLiteral("local/applications")), applications}, program);
        QVERIFY(!entry.isEnabled());

        entry.enable();
        QVERIFY(entry.isEnabled());
        QCOMPARE(entry.filePath(), home.filePath(QStringLiteral("config/autostart/org.zantrel.Zantrel.desktop")));
        QCOMPARE(execOf(entry.filePath()), command);
        QCOMPARE(validationErrors(entry.filePath()), QString());

        entry.disable();
        QVERIFY(!entry.isEnabled());
        QVERIFY(!QFile::exists(entry.filePath()));
        // Must not throw although the file is gone.
        entry.disable(); // already off
    }

    // The desktop's own settings switch an entry off without removing it.
    void anEntryTheDesktopSkipsIsOff_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("hidden") << QByteArray("Hidden=true") << false;
        QTest::newRow("GNOME: not enabled") << QByteArray("X-GNOME-Autostart-enabled=false") << false;
        // An explicit true means the same as having no such line.
        QTest::newRow("GNOME: enabled") << QByteArray("X-GNOME-Autostart-enabled=true") << true;
    }

    void anEntryTheDesktopSkipsIsOff()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, enabled);
        QTemporaryDir home;
        AutostartEntry entry(home.path(), {}, QStringLiteral("/usr/bin/zantrel"));
        // Written after the entry object was made: isEnabled() has to look at the file when asked.
        write(entry.filePath(), "[Desktop Entry]\nType=Application\nName=Zantrel\nExec=zantrel --background\n" + line + "\n");
        QCOMPARE(entry.isEnabled(), enabled);
    }

    void failsWhenTheFolderCannotBeMade()
    {
        QTemporaryDir home;
        // A plain file at the folder's path makes creating it fail for any user, root included,
        // which taking away permissions would not.
        write(home.filePath(QStringLiteral("autostart")), "a file where the folder should be");
        AutostartEntry entry(home.filePath(QStringLiteral("autostart")), {}, QStringLiteral("/usr/bin/zantrel"));
        QVERIFY_THROWS_EXCEPTION(PlatformError, entry.enable());
        QVERIFY(!entry.isEnabled());
    }
};

QTEST_GUILESS_MAIN(AutostartEntryTest)
#include "autostart_entry_test.moc"
