/*
 * Passes a screen's properties and actions on to two notifiers, one for the receiver's output and
 * one for keyboard access. Getters read the notifier's state at the time of the call, so the model
 * itself stores only the table rows and a key for the port list. A state change runs update, which
 * refreshes those two and emits changed so that bindings read the getters again. Actions call the
 * notifier and return nothing to the screen. Saving the table goes its own way, through a
 * coroutine that ends in a notice.
 */
#include "output_mode_screen_model.h"

#include "core/errors.h"
#include "core/platform/clipboard.h"
#include "core/platform/worker_thread.h"
#include "core/state/container_scope.h"
#include "features/receiver/outputs/keyboard_access_provider.h"
#include "features/receiver/screens/received_codes_csv.h"
#include "features/receiver/outputs/output_failure_notices.h"
#include "features/receiver/outputs/output_reports.h"
#include "features/receiver/receiver_output_provider.h"

#include <QDate>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>

namespace zantrel {

using receiver::ReceiverOutputMode;

namespace {

// The getters and select methods convert between these enum pairs with a plain static_cast, so the
// numbers must match. Inserting or reordering a value on one side stops the build here instead of
// silently selecting a different option.
static_assert(int(OutputModeScreenModel::Mode::None) == int(ReceiverOutputMode::none)
              && int(OutputModeScreenModel::Mode::Keyboard) == int(ReceiverOutputMode::keyboard)
              && int(OutputModeScreenModel::Mode::SerialPort) == int(ReceiverOutputMode::serialPort));
static_assert(int(OutputModeScreenModel::KeyAfterCode::Nothing) == int(receiver::KeyAfterCode::none)
              && int(OutputModeScreenModel::KeyAfterCode::Enter) == int(receiver::KeyAfterCode::enter)
              && int(OutputModeScreenModel::KeyAfterCode::Tab) == int(receiver::KeyAfterCode::tab));
static_assert(int(OutputModeScreenModel::GroupSeparator::Key) == int(receiver::GroupSeparatorTyping::key)
              && int(OutputModeScreenModel::GroupSeparator::Text) == int(receiver::GroupSeparatorTyping::text)
              && int(OutputModeScreenModel::GroupSeparator::Omit) == int(receiver::GroupSeparatorTyping::omit));

const QString unsupported = QStringLiteral("Только Windows, Linux и macOS");

// Whole or not at all: a failed write leaves an existing file as it was.
void writeWholeFile(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file that replaces the target only in commit(); leaving by
    // the throw discards it. The chain stops at the first failing step, so errorString() describes
    // that step, and a short write counts as a failure too.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw PlatformError(file.errorString());
    }
}

// Parameters are taken by value because the coroutine outlives the call that started it, and the
// model is a QPointer because the screen may close during the write. saveCsv drops the returned
// task, so a failure has to be caught and reported in here.
QCoro::Task<> saveFile(QPointer<OutputModeScreenModel> model, QString path, QByteArray bytes)
{
    std::exception_ptr failure;
    try {
        // The lambda owns its copies of the path and bytes, so the worker thread touches neither
        // the model nor the receiver's state.
        auto write = [path, bytes] { writeWholeFile(path, bytes); };
        co_await platform::onWorkerThread(std::move(write));
    } catch (...) {
        failure = std::current_exception();
    }
    // With the screen closed nobody is left to notify, but the write itself has already run to its
    // end.
    if (!model) {
        co_return;
    }
    Q_EMIT model->notice(failure ? QStringLiteral("Не удалось сохранить таблицу: %1").arg(failureText(failure))
                                 : QStringLiteral("Таблица сохранена: %1").arg(QDir::toNativeSeparators(path)));
}

} // namespace

// The notifiers come from the container and these pointers take no share in them. The getters use
// them unchecked, so both must live as long as this model.
OutputModeScreenModel::OutputModeScreenModel(QObject *parent)
    : QObject(parent)
    , m_receiver(state::ContainerScope::current().read(receiver::receiverOutputProvider).get())
    , m_keyboardAccess(state::ContainerScope::current().read(receiver::keyboardAccessProvider).get())
{
    // Built with the receiver and kept as long: failures reach the desktop, and outcomes their
    // senders, whatever the screen.
    state::ContainerScope::current().read(receiver::outputFailureNoticesProvider);
    state::ContainerScope::current().read(receiver::outputReportsProvider);
    connect(m_receiver, &state::NotifierBase::stateChanged, this, &OutputModeScreenModel::update);
    // Keyboard access affects neither the rows nor the port key, so its changes skip update and
    // only refresh the bindings.
    connect(m_keyboardAccess, &state::NotifierBase::stateChanged, this, &OutputModeScreenModel::changed);
    // The state may predate the connection above, so the rows and the port key are filled once by
    // hand.
    update();
}

void OutputModeScreenModel::update()
{
    // The rows are set before changed is emitted, so a binding that reads entryCount finds the
    // table already holding the same entries.
    m_entries.setEntries(m_receiver->state().entries());
    Q_EMIT changed();
    const auto &state = m_receiver->state();
    // With COM3 selected out of COM1 and COM3 the key is "COM3|COM1,COM3"; with nothing selected
    // it is "null|COM1,COM3".
    const QString key = QStringLiteral("%1|%2").arg(state.selectedSerialPort().value_or(QStringLiteral("null")),
                                                    state.availableSerialPorts().join(QLatin1Char(',')));
    // update runs for every receiver state change, including ones that only touch the rows.
    // Without this comparison each of them would rebuild the drop-down.
    if (key != m_portPickerKey) {
        m_portPickerKey = key;
        Q_EMIT portPickerKeyChanged();
    }
}

OutputModeScreenModel::Mode OutputModeScreenModel::mode() const
{
    return static_cast<Mode>(m_receiver->state().mode());
}

QString OutputModeScreenModel::keyboardNote() const
{
    return m_keyboardAccess->state().access.note;
}

QString OutputModeScreenModel::keyboardProblem() const
{
    return m_keyboardAccess->state().access.problem;
}

bool OutputModeScreenModel::canAskForKeyboardAccess() const
{
    return m_keyboardAccess->state().canAskAgain();
}

void OutputModeScreenModel::askForKeyboardAccess()
{
    m_keyboardAccess->askAgain();
}

bool OutputModeScreenModel::isSupported() const
{
    return m_receiver->state().isSupported();
}

bool OutputModeScreenModel::isLoadingSettings() const
{
    return m_receiver->state().isLoadingSettings();
}

bool OutputModeScreenModel::isRefreshingPorts() const
{
    return m_receiver->state().isRefreshingPorts();
}

QStringList OutputModeScreenModel::availableSerialPorts() const
{
    return m_receiver->state().availableSerialPorts();
}

QString OutputModeScreenModel::selectedSerialPort() const
{
    return m_receiver->state().selectedSerialPort().value_or(QString());
}

QString OutputModeScreenModel::keyboardSubtitle() const
{
    return isSupported() ? QStringLiteral("Вставить код в активное поле") : unsupported;
}

QString OutputModeScreenModel::serialPortSubtitle() const
{
    // Support is tested first, so an unsupported system is not told to choose a port.
    if (!isSupported()) {
        return unsupported;
    }
    return m_receiver->state().selectedSerialPort() ? QStringLiteral("UTF-8 + CRLF, 9600 8N1")
                                                    : QStringLiteral("Сначала выберите порт ниже");
}

OutputModeScreenModel::KeyAfterCode OutputModeScreenModel::keyAfterCode() const
{
    return static_cast<KeyAfterCode>(m_receiver->state().keyAfterCode());
}

OutputModeScreenModel::GroupSeparator OutputModeScreenModel::groupSeparator() const
{
    return static_cast<GroupSeparator>(m_receiver->state().groupSeparator().typing);
}

QString OutputModeScreenModel::groupSeparatorText() const
{
    return m_receiver->state().groupSeparator().text;
}

int OutputModeScreenModel::maxGroupSeparatorText()
{
    return int(receiver::maxGroupSeparatorText);
}

bool OutputModeScreenModel::isOutputPaused() const
{
    return m_receiver->state().isOutputPaused();
}

QString OutputModeScreenModel::lastError() const
{
    return m_receiver->state().lastError().value_or(QString());
}

int OutputModeScreenModel::entryCount() const
{
    return int(m_receiver->state().entries().size());
}

void OutputModeScreenModel::selectMode(Mode mode)
{
    // A std::exception ends here rather than leaving through the call from QML; other exception
    // types would still pass. The remaining select methods follow the same pattern.
    try {
        m_receiver->selectMode(static_cast<ReceiverOutputMode>(mode));
    } catch (const std::exception &) {
    }
}

void OutputModeScreenModel::selectSerialPort(const QString &portName)
{
    try {
        m_receiver->selectSerialPort(portName);
    } catch (const std::exception &) {
    }
}

void OutputModeScreenModel::selectKeyAfterCode(KeyAfterCode key)
{
    try {
        m_receiver->selectKeyAfterCode(static_cast<receiver::KeyAfterCode>(key));
    } catch (const std::exception &) {
    }
}

void OutputModeScreenModel::selectGroupSeparator(GroupSeparator separator, const QString &text)
{
    try {
        // The typing and its text travel as one value, so a single call replaces both.
        m_receiver->selectGroupSeparator({static_cast<receiver::GroupSeparatorTyping>(separator), text});
    } catch (const std::exception &) {
    }
}

void OutputModeScreenModel::setOutputPaused(bool paused)
{
    m_receiver->setOutputPaused(paused);
}

void OutputModeScreenModel::refreshSerialPorts()
{
    m_receiver->refreshSerialPorts();
}

void OutputModeScreenModel::clearEntries()
{
    m_receiver->clearEntries();
}

void OutputModeScreenModel::clearError()
{
    m_receiver->clearError();
}

void OutputModeScreenModel::saveCsv(const QUrl &file)
{
    // toLocalFile() gives an empty string for a URL that is not a local file, so such a choice is
    // refused before a path is made from it.
    if (!file.isLocalFile()) {
        Q_EMIT notice(QStringLiteral("Не удалось сохранить таблицу: можно выбрать только файл на этом компьютере"));
        return;
    }
    // The bytes are built here, before the worker starts, so entries that arrive during the write
    // are not in the file.
    saveFile(this, file.toLocalFile(), receivedCodesCsv(m_receiver->state().entries()));
}

QUrl OutputModeScreenModel::suggestedCsvFile() const
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The ISO date makes files from different days sort in order by name and contains no character
    // that file systems forbid.
    const QString name = QStringLiteral("zantrel-%1.csv").arg(QDate::currentDate().toString(Qt::ISODate));
    return QUrl::fromLocalFile(QDir(folder).filePath(name));
}

void OutputModeScreenModel::copyCode(const QString &code)
{
    try {
        // Reading the provider is inside the try as well, so a clipboard that cannot be obtained
        // is as quiet as one that cannot be written.
        state::ContainerScope::current().read(platform::clipboardProvider)->setText(code);
    } catch (const std::exception &) {
    }
}

} // namespace zantrel
