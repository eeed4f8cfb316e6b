#pragma once

#include "core/state/provider.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace zantrel::platform {

// Starting with the user's desktop session: an XDG autostart entry that runs the application
// in the background, with the command of its installed desktop entry, so a package's start
// works whatever the folder it was installed to.
class AutostartEntry
{
public:
    // The entry goes into autostartFolder; the command comes from the application's desktop
    // entry in the first of applicationFolders that has it, else it runs fallbackProgram.
    AutostartEntry(QString autostartFolder, QStringList applicationFolders, QString fallbackProgram);

    // True while the entry exists and the desktop has not been told to skip it.
    [[nodiscard]] bool isEnabled() const;
    // Both fail with PlatformError when the entry could not be written or removed.
    void enable();
    void disable();

    [[nodiscard]] QString filePath() const;
    // The command the entry runs: the installed command with --background.
    [[nodiscard]] QString command() const;

private:
    QString m_autostartFolder;
    QStringList m_applicationFolders;
    QString m_fallbackProgram;
};

// The user's: $XDG_CONFIG_HOME/autostart, the XDG application folders, this program.
extern const state::Provider<std::shared_ptr<AutostartEntry>> autostartEntryProvider;

} // namespace zantrel::platform
