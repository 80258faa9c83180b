// SPDX-License-Identifier: GPL-3.0-or-later
#include "signalcleanup.h"

#include <QDir>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

namespace didorurpkg {

namespace {

constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[sizeof(HANDLED_SIGNALS) / sizeof(HANDLED_SIGNALS[0])];

extern "C" void onStopSignal(int number)
{
    // Only async-signal-safe calls here.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

// The first signal that arrived, or 0.
int takePendingSignal()
{
    unsigned char byte = 0;
    return ::read(g_pipe[0], &byte, 1) == 1 ? byte : 0;
}

void restoreHandlers()
{
    for (std::size_t i = 0; i < std::size(HANDLED_SIGNALS); ++i)
        ::sigaction(HANDLED_SIGNALS[i], &g_previous[i], nullptr);
}

} // namespace

TSignalCleanup::TSignalCleanup(QString folder)
    : m_folder(std::move(folder))
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(HANDLED_SIGNALS); ++i) {
        ::sigaction(HANDLED_SIGNALS[i], &action, &g_previous[i]);
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (g_previous[i].sa_handler == SIG_IGN)
            ::sigaction(HANDLED_SIGNALS[i], &g_previous[i], nullptr);
    }
    m_pNotifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, [this] { onSignal(); });
}

TSignalCleanup::~TSignalCleanup()
{
    if (g_pipe[0] < 0)
        return;
    m_pNotifier.reset();
    // A signal that came while no event loop ran is handled now, as is one kept for a stop.
    m_stopHandler = nullptr;
    onSignal();
    dieOfPendingSignal();
    restoreHandlers();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void TSignalCleanup::setStopHandler(std::function<void()> handler)
{
    m_stopHandler = std::move(handler);
}

void TSignalCleanup::onSignal()
{
    const int number = takePendingSignal();
    if (number == 0)
        return;
    if (m_stopHandler && m_pendingSignal == 0) {
        m_pendingSignal = number;
        // The handler may end the work and this object with it: call a copy.
        const std::function<void()> handler = m_stopHandler;
        handler();
        return;
    }
    die(number);
}

void TSignalCleanup::dieOfPendingSignal()
{
    if (m_pendingSignal != 0)
        die(m_pendingSignal);
}

void TSignalCleanup::die(int number)
{
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
    restoreHandlers();
    // What was printed must not stay in the buffers.
    std::fflush(nullptr);
    // Die of the signal as if it had never been caught.
    std::signal(number, SIG_DFL);
    ::raise(number);
    // A signal blocked by whoever started us still ends the process, with the shell's status.
    std::_Exit(128 + number);
}

} // namespace didorurpkg
