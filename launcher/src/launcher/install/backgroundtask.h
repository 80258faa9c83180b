// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Background work of the installation engine on the global thread pool: the scan, the
// verification and the downloader's stage tasks. Every such task goes through TBackgroundTask,
// which always hands back an outcome and always finishes its future, so a watcher always hears of
// the end and a destructor that waits for the task always returns.
//
// Qt is not built with ThreadSanitizer, so the ordering its own hand-offs give (the pool's queue,
// QMutex's contended path, QFuture results) is invisible to it. Data therefore crosses threads
// here only through std::mutex, through TLock, or with an explicit release/acquire pair around
// the pool hand-off.

#include "launcher/install/diskfailure.h"

#include <QDebug>
#include <QFuture>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QMutex>
#include <QObject>
#include <QRunnable>
#include <QString>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace vessa::launcher::installtask {

inline void announceRelease(void* address)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(address);
#else
    (void)address;
#endif
}

inline void announceAcquire(void* address)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(address);
#else
    (void)address;
#endif
}

// Locks a QMutex for a scope and announces the ordering it gives, which ThreadSanitizer cannot see
// in QMutex's contended path. Can be unlocked early and locked again.
class TLock
{
public:
    explicit TLock(QMutex& mutex)
        : m_mutex(mutex)
    {
        relock();
    }
    ~TLock()
    {
        if (m_locked)
            unlock();
    }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

    void unlock()
    {
        announceRelease(&m_mutex);
        m_locked = false;
        m_mutex.unlock();
    }
    void relock()
    {
        m_mutex.lock();
        announceAcquire(&m_mutex);
        m_locked = true;
    }

private:
    QMutex& m_mutex;
    bool m_locked = false;
};

// The text of the exception being handled, for a catch (...) block: its what(), or "unknown
// exception" for one that is not a standard exception or says nothing.
inline QString currentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        return text.isEmpty() ? QStringLiteral("unknown exception") : text;
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

// What a background task hands back: the value its work returned, or why there is none.
template <typename T>
struct TTaskOutcome
{
    T value{};
    QString errorText;                                // empty when the work returned normally
    EDiskFailure diskFailure = EDiskFailure::Unknown; // what the system said, for a failed write

    bool failed() const { return !errorText.isEmpty(); }
};

// A request to stop, shared by the work and whoever may ask it to stop. Work polls it where
// stopping leaves nothing half done and then throws TCancelledError.
class TCancellation
{
public:
    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }

private:
    std::atomic<bool> m_cancelled{false};
};

class TCancelledError : public std::runtime_error
{
public:
    TCancelledError()
        : std::runtime_error("The task was cancelled.")
    {}
};

// Hands one outcome from the pool thread to the thread that receives it.
template <typename T>
class TResultSlot
{
public:
    void put(TTaskOutcome<T> outcome)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcome = std::move(outcome);
        m_filled = true;
    }

    // The outcome, once; a slot nobody filled reads as failed.
    TTaskOutcome<T> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        TTaskOutcome<T> outcome;
        if (m_filled)
            outcome = std::move(m_outcome);
        else
            outcome.errorText = QStringLiteral("The task ended without a result.");
        m_filled = false;
        return outcome;
    }

private:
    std::mutex m_mutex;
    TTaskOutcome<T> m_outcome; // guarded by m_mutex
    bool m_filled = false;     // guarded by m_mutex
};

// Runs one piece of work on the global pool, puts its outcome into a slot and then finishes a
// future, whatever the work does: an exception becomes a failed outcome carrying its text
// ("unknown exception" for one that is not a standard exception), logged at Warning level; work
// whose cancellation was asked before it started is not run at all and fails as cancelled.
template <typename T>
class TBackgroundTask final : public QRunnable
{
public:
    using TWork = std::function<T()>;

    static QFuture<void> start(QString name, TWork work, std::shared_ptr<TResultSlot<T>> pSlot,
                               std::shared_ptr<const TCancellation> pCancellation = nullptr)
    {
        QFutureInterface<void> future;
        future.reportStarted();
        QFuture<void> result = future.future();
        auto* pTask = new TBackgroundTask(std::move(name), std::move(work), std::move(pSlot), std::move(pCancellation),
                                          std::move(future));
        announceRelease(pTask);
        QThreadPool::globalInstance()->start(pTask);
        return result;
    }

    void run() override
    {
        announceAcquire(this); // paired with the release before the task went to the pool
        // Watchers and waiters rely on the end being reported, even if handing over fails.
        struct TFinisher
        {
            QFutureInterface<void>& future;
            ~TFinisher() { future.reportFinished(); }
        } finisher{m_future};
        TTaskOutcome<T> outcome = execute();
        // What the work holds goes before anybody learns that it is done.
        m_work = nullptr;
        m_pSlot->put(std::move(outcome));
    }

private:
    TBackgroundTask(QString name, TWork work, std::shared_ptr<TResultSlot<T>> pSlot,
                    std::shared_ptr<const TCancellation> pCancellation, QFutureInterface<void> future)
        : m_name(std::move(name))
        , m_work(std::move(work))
        , m_pSlot(std::move(pSlot))
        , m_pCancellation(std::move(pCancellation))
        , m_future(std::move(future))
    {}

    TTaskOutcome<T> execute() noexcept
    {
        TTaskOutcome<T> outcome;
        try {
            if (m_pCancellation && m_pCancellation->isCancelled())
                throw TCancelledError();
            outcome.value = m_work();
        } catch (...) {
            outcome.errorText = currentExceptionText();
        }
        if (outcome.failed()) {
            outcome.value = T{};
            qWarning() << m_name << " failed: " << outcome.errorText << " Thread: " << QThread::currentThreadId();
        }
        return outcome;
    }

    QString m_name;
    TWork m_work;
    std::shared_ptr<TResultSlot<T>> m_pSlot;
    std::shared_ptr<const TCancellation> m_pCancellation;
    QFutureInterface<void> m_future;
};

// Runs `work` (returning T) in the background and, once it has ended, calls `onOutcome` with its
// TTaskOutcome<T> on the thread of `pContext`: exactly once, and not at all when pContext is gone
// by then. The watcher is a child of pContext. An object whose work refers to it must wait for
// the returned future in its destructor.
template <typename T, typename THandler>
QFuture<void> runInBackground(QObject* pContext, QString name, typename TBackgroundTask<T>::TWork work,
                              THandler onOutcome, std::shared_ptr<const TCancellation> pCancellation = nullptr)
{
    auto pSlot = std::make_shared<TResultSlot<T>>();
    auto* pWatcher = new QFutureWatcher<void>(pContext);
    QObject::connect(pWatcher, &QFutureWatcherBase::finished, pContext,
                     [pWatcher, pSlot, onOutcome = std::move(onOutcome)]() mutable {
                         pWatcher->disconnect();
                         pWatcher->deleteLater();
                         onOutcome(pSlot->take());
                     });
    QFuture<void> future = TBackgroundTask<T>::start(std::move(name), std::move(work), pSlot, std::move(pCancellation));
    pWatcher->setFuture(future);
    return future;
}

// Runs `worker` `count` times at once: count - 1 times on the global pool and once on the calling
// thread, then waits for all. The calling thread's own share gets the work done even when the pool
// has no free thread (this may itself be a pool task and all others busy); while it waits it gives
// its pool slot back, and a helper the pool has not started yet is taken back and run right here,
// so the pool cannot starve. An exception from a worker is rethrown here once every worker has
// ended (the first one thrown wins).
inline void runWorkers(int count, const std::function<void()>& worker)
{
    struct TShared
    {
        std::mutex mutex;
        std::condition_variable finished;
        std::exception_ptr pError; // guarded by mutex
    };

    const auto runGuarded = [](TShared& shared, const std::function<void()>& work) {
        try {
            work();
        } catch (...) {
            std::lock_guard<std::mutex> lock(shared.mutex);
            if (!shared.pError)
                shared.pError = std::current_exception();
        }
    };

    class THelper : public QRunnable
    {
    public:
        THelper(TShared& shared, const std::function<void()>& worker,
                void (*runGuarded)(TShared&, const std::function<void()>&))
            : m_shared(shared)
            , m_worker(worker)
            , m_runGuarded(runGuarded)
        {
            setAutoDelete(false);
        }

        void run() override
        {
            announceAcquire(this);
            m_runGuarded(m_shared, m_worker);
            std::lock_guard<std::mutex> lock(m_shared.mutex);
            m_done = true;
            m_shared.finished.notify_all();
        }

        bool done() const { return m_done; }

    private:
        TShared& m_shared;
        const std::function<void()>& m_worker;
        void (*m_runGuarded)(TShared&, const std::function<void()>&);
        bool m_done = false; // guarded by m_shared.mutex
    };

    QThreadPool* pPool = QThreadPool::globalInstance();
    TShared shared;
    std::vector<std::unique_ptr<THelper>> helpers;
    for (int i = 1; i < count; ++i) {
        helpers.push_back(std::make_unique<THelper>(shared, worker, +runGuarded));
        announceRelease(helpers.back().get());
        pPool->start(helpers.back().get());
    }
    runGuarded(shared, worker);
    pPool->releaseThread();
    for (const std::unique_ptr<THelper>& pHelper : helpers) {
        if (pPool->tryTake(pHelper.get()))
            pHelper->run();
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.finished.wait(lock, [&pHelper] { return pHelper->done(); });
    }
    pPool->reserveThread();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.pError)
        std::rethrow_exception(shared.pError);
}

} // namespace vessa::launcher::installtask
