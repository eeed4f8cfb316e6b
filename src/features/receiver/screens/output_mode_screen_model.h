#pragma once

#include "received_codes_model.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace zantrel {

namespace receiver {
class KeyboardAccessNotifier;
class ReceiverOutputNotifier;
}

// The output mode screen's view of the receiver state, and its actions. Its first creation
// builds the receiver, which then outlives the screen.
class OutputModeScreenModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Mode mode READ mode NOTIFY changed)
    Q_PROPERTY(bool isSupported READ isSupported NOTIFY changed)
    Q_PROPERTY(bool isLoadingSettings READ isLoadingSettings NOTIFY changed)
    Q_PROPERTY(bool isRefreshingPorts READ isRefreshingPorts NOTIFY changed)
    Q_PROPERTY(QStringList availableSerialPorts READ availableSerialPorts NOTIFY changed)
    // Empty when no port is selected.
    Q_PROPERTY(QString selectedSerialPort READ selectedSerialPort NOTIFY changed)
    // Changes whenever the selection or the port list does: the drop-down is made anew.
    Q_PROPERTY(QString portPickerKey READ portPickerKey NOTIFY portPickerKeyChanged)
    Q_PROPERTY(QString keyboardSubtitle READ keyboardSubtitle NOTIFY changed)
    Q_PROPERTY(QString serialPortSubtitle READ serialPortSubtitle NOTIFY changed)
    // The session and its way in; what stands in the way of typing, empty when nothing does.
    Q_PROPERTY(QString keyboardNote READ keyboardNote NOTIFY changed)
    Q_PROPERTY(QString keyboardProblem READ keyboardProblem NOTIFY changed)
    Q_PROPERTY(bool canAskForKeyboardAccess READ canAskForKeyboardAccess NOTIFY changed)
    Q_PROPERTY(KeyAfterCode keyAfterCode READ keyAfterCode NOTIFY changed)
    Q_PROPERTY(GroupSeparator groupSeparator READ groupSeparator NOTIFY changed)
    Q_PROPERTY(QString groupSeparatorText READ groupSeparatorText NOTIFY changed)
    Q_PROPERTY(int maxGroupSeparatorText READ maxGroupSeparatorText CONSTANT)
    Q_PROPERTY(bool isOutputPaused READ isOutputPaused NOTIFY changed)
    // Empty when there is no error to show.
    Q_PROPERTY(QString lastError READ lastError NOTIFY changed)
    Q_PROPERTY(int entryCount READ entryCount NOTIFY changed)
    Q_PROPERTY(QAbstractItemModel *entries READ entries CONSTANT)

public:
    enum class Mode { None, Keyboard, SerialPort };
    Q_ENUM(Mode)
    // What keyboard mode presses after each code.
    enum class KeyAfterCode { Nothing, Enter, Tab };
    Q_ENUM(KeyAfterCode)
    // How keyboard mode types the GS between a marking code's fields.
    enum class GroupSeparator { Key, Text, Omit };
    Q_ENUM(GroupSeparator)

    explicit OutputModeScreenModel(QObject *parent = nullptr);

    [[nodiscard]] Mode mode() const;
    [[nodiscard]] bool isSupported() const;
    [[nodiscard]] bool isLoadingSettings() const;
    [[nodiscard]] bool isRefreshingPorts() const;
    [[nodiscard]] QStringList availableSerialPorts() const;
    [[nodiscard]] QString selectedSerialPort() const;
    [[nodiscard]] QString portPickerKey() const { return m_portPickerKey; }
    [[nodiscard]] QString keyboardSubtitle() const;
    [[nodiscard]] QString serialPortSubtitle() const;
    [[nodiscard]] QString keyboardNote() const;
    [[nodiscard]] QString keyboardProblem() const;
    [[nodiscard]] bool canAskForKeyboardAccess() const;
    [[nodiscard]] KeyAfterCode keyAfterCode() const;
    [[nodiscard]] GroupSeparator groupSeparator() const;
    [[nodiscard]] QString groupSeparatorText() const;
    [[nodiscard]] static int maxGroupSeparatorText();
    [[nodiscard]] bool isOutputPaused() const;
    [[nodiscard]] QString lastError() const;
    [[nodiscard]] int entryCount() const;
    [[nodiscard]] QAbstractItemModel *entries() { return &m_entries; }

    // The screen examines no result: a failure to persist a choice shows nothing.
    Q_INVOKABLE void selectMode(zantrel::OutputModeScreenModel::Mode mode);
    Q_INVOKABLE void selectSerialPort(const QString &portName);
    Q_INVOKABLE void selectKeyAfterCode(zantrel::OutputModeScreenModel::KeyAfterCode key);
    Q_INVOKABLE void selectGroupSeparator(zantrel::OutputModeScreenModel::GroupSeparator separator, const QString &text);
    Q_INVOKABLE void setOutputPaused(bool paused);
    Q_INVOKABLE void refreshSerialPorts();
    Q_INVOKABLE void clearEntries();
    Q_INVOKABLE void clearError();
    // Asks the desktop again for its permission to type.
    Q_INVOKABLE void askForKeyboardAccess();
    // Puts the code, exactly as stored, on the clipboard; a clipboard failure shows nothing.
    Q_INVOKABLE void copyCode(const QString &code);
    // Writes the table as it is now to the chosen file (receivedCodesCsv), away from the
    // interface's thread; the outcome comes as a notice.
    Q_INVOKABLE void saveCsv(const QUrl &file);
    // Where saving starts: the documents folder, a name with today's date.
    [[nodiscard]] Q_INVOKABLE QUrl suggestedCsvFile() const;

Q_SIGNALS:
    void changed();
    // Only when the key's value differs.
    void portPickerKeyChanged();
    // A short message for the user, such as where the table was saved.
    void notice(const QString &text);

private:
    void update();

    QPointer<receiver::ReceiverOutputNotifier> m_receiver;
    QPointer<receiver::KeyboardAccessNotifier> m_keyboardAccess;
    ReceivedCodesModel m_entries;
    QString m_portPickerKey;
};

} // namespace zantrel
