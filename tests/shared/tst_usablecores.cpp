// SPDX-License-Identifier: GPL-3.0-or-later
// The cores a run counts for its decoders are those it may run on: held to a few of a machine's
// cores (taskset, a container), it must not start a decoder for each of the machine's cores.
#include "shared/usablecores.h"

#include <QTest>
#include <QThread>

#if defined(Q_OS_LINUX)
#include <sched.h>
#endif

class TestUsableCores : public QObject
{
    Q_OBJECT

private slots:
    void followsTheAffinity_data()
    {
        QTest::addColumn<int>("held"); // 0: as the test was started
        QTest::newRow("as started") << 0;
        QTest::newRow("held to one core") << 1;
        QTest::newRow("held to two cores") << 2;
    }

    void followsTheAffinity()
    {
        QFETCH(int, held);
#if !defined(Q_OS_LINUX)
        Q_UNUSED(held);
        QSKIP("a CPU affinity is set on Linux only");
#else
        cpu_set_t started;
        CPU_ZERO(&started);
        QCOMPARE(sched_getaffinity(0, sizeof(started), &started), 0);
        const int startedCount = CPU_COUNT(&started);
        if (held > startedCount)
            QSKIP("the test may run on fewer cores than that");

        cpu_set_t wanted;
        CPU_ZERO(&wanted);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && (held == 0 || taken < held); ++cpu) {
            if (CPU_ISSET(cpu, &started)) {
                CPU_SET(cpu, &wanted);
                ++taken;
            }
        }
        QCOMPARE(sched_setaffinity(0, sizeof(wanted), &wanted), 0);
        const int counted = shared::usableCores();
        QCOMPARE(sched_setaffinity(0, sizeof(started), &started), 0);
        QCOMPARE(counted, held == 0 ? startedCount : held);
        // Qt 5 counts the machine's cores whatever the affinity: the reason for this helper.
        QVERIFY(QThread::idealThreadCount() >= counted);
#endif
    }
};

QTEST_GUILESS_MAIN(TestUsableCores)
#include "tst_usablecores.moc"
