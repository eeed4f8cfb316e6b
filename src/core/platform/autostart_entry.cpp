/*
 * Turns start at login on and off by writing or removing a desktop entry in the autostart folder.
 * The file itself is the only record of the setting: isEnabled reads it afresh on each call. The
 * command to run is taken from the installed desktop entry, stripped of field codes, or else built
 * from the fallback program's path. Text from an Exec value stays escaped all the way through, so
 * it can be written back unchanged; only the fallback path needs escaping.
 */
#include "core/platform/autostart_entry.h"

#include "core/errors.h"

#include <QCoreApplication>
#include <QHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <utility>

namespace zantrel::platform {

namespace {

// The same file name is looked up in the application folders and written to the autostart folder.
const QString desktopFileName = QStringLiteral("org.zantrel.Zantrel.desktop");
const QString backgroundOption = QStringLiteral("--background");

// The values of the [Desktop Entry] group, as written (still escaped).
QHash<QString, QString> desktopEntryValues(const QString &path)
{
    // A file that cannot be opened gives an empty table, the same as one without the group, so
    // callers need no separate error path.
    QHash<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return values;
    }
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header ends the reading of keys, so an Exec line of a desktop action
            // does not replace the main one.
            inGroup = line == QLatin1String("[Desktop Entry]");
        } else if (inGroup && !line.startsWith(QLatin1Char('#'))) {
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            // Skips lines with no equals sign or nothing before it. Only the first sign splits, so
            // "Exec=app --mode=x" gives the value "app --mode=x". A repeated key keeps its last
            // value.
            if (equals > 0) {
                values.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
            }
        }
    }
    return values;
}

// A path as one Exec argument: quoted when it holds a reserved character, with the string
// escapes of a desktop entry value applied on top of the quoting.
QString execArgument(const QString &path)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString argument = path;
    // A lone percent sign in an Exec value starts a field code, so each one in the path is
    // doubled.
    argument.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (std::any_of(path.begin(), path.end(), [](QChar c) { return reserved.contains(c); })) {
        QString quoted;
        for (const QChar c : argument) {
            // These four stay special inside double quotes and need a backslash. The path /opt/a$b
            // becomes "/opt/a\$b" here, and the last step of the function makes it "/opt/a\\$b".
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
                quoted.append(QLatin1Char('\\'));
            }
            quoted.append(c);
        }
        argument = QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    // Backslashes are doubled before line breaks are replaced; the other way round, the backslash
    // of each new \n would be doubled as well.
    return argument.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

// The Exec value's words as written (still escaped): spaces split them only outside double
// quotes, and inside them a backslash escapes the next character, so a quoted path keeps every
// space and quote.
QStringList execWords(const QString &exec)
{
    QStringList words;
    QString word;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (!quoted && (c == u' ' || c == u'\t')) {
            if (!word.isEmpty()) {
                // Takes the finished word and leaves an empty one for the next. The check above
                // keeps runs of spaces from giving empty words.
                words.append(std::exchange(word, {}));
            }
            continue;
        }
        word.append(c);
        if (c == u'\\' && i + 1 < exec.size()) {
            // A string escape ("\\" for one backslash); inside quotes that backslash escapes the
            // next character in turn, itself maybe written as "\\".
            const QChar next = exec.at(++i);
            word.append(next);
            // In a quoted part written as "a\\"b", the two backslashes stand for one that escapes
            // the quote. Taking the quote here keeps it from reaching the toggle below and ending
            // the word early. Four backslashes in a row are likewise taken as one unit.
            if (quoted && next == u'\\' && i + 1 < exec.size()) {
                const QChar escaped = exec.at(++i);
                word.append(escaped);
                if (escaped == u'\\' && i + 1 < exec.size()) {
                    word.append(exec.at(++i));
                }
            }
        } else if (c == u'"') {
            quoted = !quoted;
        }
    }
    // The last word has no space after it to close it. An unclosed quote also ends here, with the
    // rest of the value in one word.
    if (!word.isEmpty()) {
        words.append(word);
    }
    return words;
}

// The Exec command without its field codes: nothing is opened at login.
QString withoutFieldCodes(const QString &exec)
{
    static const QStringList fieldCodes{QStringLiteral("%f"), QStringLiteral("%F"), QStringLiteral("%u"),
                                        QStringLiteral("%U"), QStringLiteral("%i"), QStringLiteral("%c"),
                                        QStringLiteral("%k")};
    QStringList kept;
    for (const QString &word : execWords(exec)) {
        // Only a whole word equal to a code is dropped, so "zantrel %U" becomes "zantrel" while a
        // doubled percent sign inside a path is kept.
        if (!fieldCodes.contains(word)) {
            kept.append(word);
        }
    }
    return kept.join(QLatin1Char(' '));
}

} // namespace

AutostartEntry::AutostartEntry(QString autostartFolder, QStringList applicationFolders, QString fallbackProgram)
    : m_autostartFolder(std::move(autostartFolder))
    , m_applicationFolders(std::move(applicationFolders))
    , m_fallbackProgram(std::move(fallbackProgram))
{
}

QString AutostartEntry::filePath() const
{
    return QDir(m_autostartFolder).filePath(desktopFileName);
}

bool AutostartEntry::isEnabled() const
{
    if (!QFile::exists(filePath())) {
        return false;
    }
    // Either key can switch the entry off. A key that is absent reads as an empty string and so
    // leaves the entry enabled.
    const QHash<QString, QString> values = desktopEntryValues(filePath());
    return values.value(QStringLiteral("Hidden")) != QLatin1String("true")
        && values.value(QStringLiteral("X-GNOME-Autostart-enabled")) != QLatin1String("false");
}

QString AutostartEntry::command() const
{
    for (const QString &folder : m_applicationFolders) {
        const QString installed = QDir(folder).filePath(desktopFileName);
        const QString exec = withoutFieldCodes(desktopEntryValues(installed).value(QStringLiteral("Exec")));
        // An entry that is missing, or has no command left, passes the search on to the next
        // folder. An installed "zantrel %U" gives "zantrel --background".
        if (!exec.isEmpty()) {
            return exec + QLatin1Char(' ') + backgroundOption;
        }
    }
    return execArgument(m_fallbackProgram) + QLatin1Char(' ') + backgroundOption;
}

void AutostartEntry::enable()
{
    if (!QDir().mkpath(m_autostartFolder)) {
        throw PlatformError(QStringLiteral("cannot make the folder %1").arg(m_autostartFolder));
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure on the way
    // leaves the former entry as it was.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        throw PlatformError(QStringLiteral("cannot write %1: %2").arg(filePath(), file.errorString()));
    }
    // The whole entry is replaced, which also drops a Hidden=true set earlier. The single arg()
    // call does not scan the inserted command again, so percent signs in it survive.
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Zantrel\n"
                                         "Comment=Starts Zantrel in the background at login\n"
                                         "Comment[ru]=Запуск Zantrel в фоне при входе в систему\n"
                                         "Exec=%1\n"
                                         "Icon=org.zantrel.Zantrel\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(command());
    file.write(entry.toUtf8());
    // commit also fails when the write before it failed, so this one check covers both.
    if (!file.commit()) {
        throw PlatformError(QStringLiteral("cannot write %1: %2").arg(filePath(), file.errorString()));
    }
}

void AutostartEntry::disable()
{
    // The check that follows decides, not the result of remove, so disabling an entry that does
    // not exist succeeds.
    QFile::remove(filePath());
    if (QFile::exists(filePath())) {
        throw PlatformError(QStringLiteral("cannot remove %1").arg(filePath()));
    }
}

// The builder needs a live QCoreApplication, without which applicationFilePath has no path to
// give. Qt lists the user's own applications folder first, so a desktop entry there wins over a
// system-wide one.
const state::Provider<std::shared_ptr<AutostartEntry>> autostartEntryProvider("autostartEntry", [](state::Ref &) {
    return std::make_shared<AutostartEntry>(
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("autostart")),
        QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation), QCoreApplication::applicationFilePath());
});

} // namespace zantrel::platform
