/*
 * Moves work on the received codes off the calling thread: save, clear and load each push an
 * Operation into a mutex-guarded queue, and one worker thread takes out whatever has gathered
 * there. Store::apply runs such a batch in queue order inside a single transaction, then posts the
 * rows that loads asked for back to the event loop. Work is shared by the object and its thread,
 * so it lasts as long as either needs it. If the lock or the database cannot be had, the thread
 * still runs, so that loads are refused with the reason.
 */
#include "features/receiver/history/received_history_file.h"

#include "core/async/one_shot.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/async/event_loop.h"
#include "features/receiver/history/received_history_database.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <variant>

namespace zantrel::receiver {

namespace {

// Why the table's lock could not be taken: only a lock held by a live process is another copy's.
QString lockRefusal(QLockFile::LockError error, const QString &folder)
{
    switch (error) {
    case QLockFile::LockFailedError:
        return QStringLiteral("другая копия Zantrel уже ведёт таблицу в папке %1").arg(folder);
    case QLockFile::PermissionError:
        return QStringLiteral("нет прав на запись в папку %1").arg(folder);
    case QLockFile::NoError:
    case QLockFile::UnknownError:
        break;
    }
    return QStringLiteral("не удалось создать файл блокировки в папке %1: возможно, диск заполнен").arg(folder);
}

using Rows = QList<ReceivedQrEntry>;

// Reading 500 rows takes milliseconds; this only stops a stuck disk from holding the table.
constexpr std::chrono::seconds loadTimeout(30);
// What shutting down waits for the queued writes.
constexpr std::chrono::seconds finishTimeout(30);

struct Save {
    ReceivedQrEntry entry;
};
struct Clear {
};
struct Load {
    OneShot<Rows> reply;
};
using Operation = std::variant<Save, Clear, Load>;

// Answers land on the thread with the event loop, the only one that touches a OneShot.
void answer(OneShot<Rows> reply, Rows rows)
{
    postToEventLoop([reply, rows]() mutable { reply.complete(std::move(rows)); });
}

void refuse(OneShot<Rows> reply, const QString &reason)
{
    postToEventLoop([reply, reason]() mutable { reply.fail(PlatformError(reason)); });
}

// The database, or why there is none.
struct Store {
    // Null for the thread's whole life when opening failed; unusable then holds the text given to
    // each load.
    std::unique_ptr<ReceivedHistoryDatabase> database;
    QString unusable;
    bool isFailing = false;

    void apply(std::deque<Operation> &batch)
    {
        if (!database) {
            // Saves and clears are dropped here without a word, since nobody waits for them; a
            // load has a waiter and must get an answer.
            for (Operation &operation : batch) {
                if (auto *load = std::get_if<Load>(&operation)) {
                    refuse(load->reply, unusable);
                }
            }
            return;
        }
        // Rows are held back until the commit, so a load never reports saves from its own batch
        // that were then rolled back. It also keeps each reply to one outcome: the catch below
        // refuses every load in the batch, which would clash with answers already sent.
        std::vector<std::pair<OneShot<Rows>, Rows>> answers;
        bool cleared = false;
        try {
            database->begin();
            for (Operation &operation : batch) {
                if (const auto *save = std::get_if<Save>(&operation)) {
                    database->save(save->entry);
                } else if (std::holds_alternative<Clear>(operation)) {
                    database->removeAll();
                    cleared = true;
                } else {
                    answers.emplace_back(std::get<Load>(operation).reply, database->load());
                }
            }
            database->trim();
            database->commit();
            // Compacting rewrites the file, so it is done only for a batch with a clear, and once
            // the deletions are committed.
            if (cleared) {
                database->compact();
            }
        } catch (const Failure &failure) {
            database->rollback();
            // Logged once per run of failures: three failing batches in a row give one warning,
            // and the next good batch logs that keeping has resumed.
            if (!isFailing) {
                qCWarning(receiverLog).noquote() << "cannot keep the received codes:" << failure.text();
            }
            isFailing = true;
            for (Operation &operation : batch) {
                if (auto *load = std::get_if<Load>(&operation)) {
                    refuse(load->reply, failure.text());
                }
            }
            return;
        }
        if (isFailing) {
            qCInfo(receiverLog) << "the received codes are kept again in" << database->path();
            isFailing = false;
        }
        for (auto &[reply, rows] : answers) {
            answer(reply, std::move(rows));
        }
    }
};

} // namespace

struct ReceivedHistoryFile::Work {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Operation> operations;
    bool isStopping = false;

    void push(Operation operation)
    {
        {
            // The lock covers only the append, so a caller never waits here for the disk.
            const std::lock_guard lock(mutex);
            operations.push_back(std::move(operation));
        }
        wake.notify_one();
    }

    // Runs on the file's thread until stopped, then finishes what was queued.
    void run(const QString &path)
    {
        Store store;
        QLockFile lock(path + QLatin1String(".lock"));
        lock.setStaleLockTime(0); // only a lock whose process has gone is taken over
        try {
            const QString folder = QFileInfo(path).absolutePath();
            if (!QDir().mkpath(folder)) {
                throw PlatformError(QStringLiteral("не удалось создать папку %1").arg(folder));
            }
            // Zero means no waiting: a held lock is refused at once. The folder is made first
            // because the lock file lies in it.
            if (!lock.tryLock(0)) {
                throw PlatformError(lockRefusal(lock.error(), folder));
            }
            store.database = std::make_unique<ReceivedHistoryDatabase>(path);
        } catch (const Failure &failure) {
            store.unusable = failure.text();
            qCWarning(receiverLog).noquote() << "the received codes will not be kept:" << store.unusable;
        }
        for (;;) {
            std::deque<Operation> batch;
            {
                std::unique_lock guard(mutex);
                wake.wait(guard, [this] { return isStopping || !operations.empty(); });
                // Waking with nothing queued can only mean stopping, so operations pushed before
                // the stop are still applied before the thread ends.
                if (operations.empty()) {
                    return;
                }
                // Taking the whole queue lets writes that piled up during the last batch share one
                // transaction, and frees the mutex before the disk is touched.
                batch.swap(operations);
            }
            store.apply(batch);
        }
    }
};

ReceivedHistoryFile::ReceivedHistoryFile(const QString &path)
    : m_work(std::make_shared<Work>())
{
    m_thread.reset(QThread::create([work = m_work, path] { work->run(path); }));
    m_thread->setObjectName(QStringLiteral("received history"));
    m_thread->start();
}

ReceivedHistoryFile::~ReceivedHistoryFile()
{
    {
        // Set under the mutex so the change cannot fall between the worker's check of isStopping
        // and its going to sleep, which would lose the wake-up.
        const std::lock_guard lock(m_work->mutex);
        m_work->isStopping = true;
    }
    m_work->wake.notify_one();
    if (!m_thread->wait(QDeadlineTimer(finishTimeout))) {
        qCWarning(receiverLog) << "the received codes file did not finish its writes in" << finishTimeout.count() << "s";
        // Still running: it owns what it uses and ends with the process.
        (void)m_thread.release();
    }
}

QCoro::Task<QList<ReceivedQrEntry>> ReceivedHistoryFile::load()
{
    const OneShot<Rows> reply;
    // The queue gets a copy of the reply while this coroutine waits on its own. Being queued in
    // order, the load sees every save pushed before it.
    m_work->push(Load{reply});
    const std::exception_ptr timeout =
        std::make_exception_ptr(PlatformError(QStringLiteral("the received codes file did not answer in %1 s").arg(loadTimeout.count())));
    co_return co_await reply.wait(loadTimeout, timeout);
}

void ReceivedHistoryFile::save(const ReceivedQrEntry &entry)
{
    m_work->push(Save{entry});
}

void ReceivedHistoryFile::clear()
{
    m_work->push(Clear{});
}

QString defaultReceivedHistoryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1String("/received-codes.sqlite");
}

void keepReceivedHistory(state::Container &container)
{
    container.overrideWith(receivedHistoryProvider, [](state::Ref &) -> std::shared_ptr<ReceivedHistory> {
        return std::make_shared<ReceivedHistoryFile>(defaultReceivedHistoryPath());
    });
}

} // namespace zantrel::receiver
