// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Tasks of the scan and the verification on the global thread pool.
//
// Qt is not built with ThreadSanitizer, so the ordering its own hand-offs give (the pool's queue,
// QMutex's contended path, QFuture results) is invisible to it. Data therefore crosses threads
// here only through std::mutex or with an explicit release/acquire pair around the pool hand-off.

#include <QFutureInterface>
#include <QRunnable>
#include <QThreadPool>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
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

// Runs `work` on the global pool and finishes `future` afterwards; whatever the work produces it
// hands over under a std::mutex of its own.
class TBackgroundTask : public QRunnable
{
public:
    TBackgroundTask(std::function<void()> work, QFutureInterface<void> future)
        : m_Work(std::move(work))
        , m_Future(std::move(future))
    {
    }

    static void start(std::function<void()> work, QFutureInterface<void> future)
    {
        auto* pTask = new TBackgroundTask(std::move(work), std::move(future));
        announceRelease(pTask);
        QThreadPool::globalInstance()->start(pTask);
    }

    void run() override
    {
        announceAcquire(this);
        m_Work();
        m_Future.reportFinished();
    }

private:
    std::function<void()> m_Work;
    QFutureInterface<void> m_Future;
};

// Runs `worker` `count` times at once: count - 1 times on the global pool and once on the calling
// thread, then waits for all. The calling thread's own share gets the work done even when the pool
// has no free thread (this may itself be a pool task and all others busy); while it waits it gives
// its pool slot back, and a helper the pool has not started yet is taken back and run right here,
// so the pool cannot starve. `worker` must not throw.
inline void runWorkers(int count, const std::function<void()>& worker)
{
    struct TShared
    {
        std::mutex mutex;
        std::condition_variable finished;
    };

    class THelper : public QRunnable
    {
    public:
        THelper(TShared& shared, const std::function<void()>& worker)
            : m_Shared(shared)
            , m_Worker(worker)
        {
            setAutoDelete(false);
        }

        void run() override
        {
            announceAcquire(this);
            m_Worker();
            std::lock_guard<std::mutex> lock(m_Shared.mutex);
            m_Done = true;
            m_Shared.finished.notify_all();
        }

        bool done() const { return m_Done; }

    private:
        TShared& m_Shared;
        const std::function<void()>& m_Worker;
        bool m_Done = false; // guarded by m_Shared.mutex
    };

    QThreadPool* pPool = QThreadPool::globalInstance();
    TShared shared;
    std::vector<std::unique_ptr<THelper>> helpers;
    for (int i = 1; i < count; ++i)
    {
        helpers.push_back(std::make_unique<THelper>(shared, worker));
        announceRelease(helpers.back().get());
        pPool->start(helpers.back().get());
    }
    worker();
    pPool->releaseThread();
    for (const std::unique_ptr<THelper>& pHelper : helpers)
    {
        if (pPool->tryTake(pHelper.get()))
            pHelper->run();
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.finished.wait(lock, [&pHelper] { return pHelper->done(); });
    }
    pPool->reserveThread();
}

} // namespace vessa::launcher::installtask
