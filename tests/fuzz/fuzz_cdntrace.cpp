// SPDX-License-Identifier: GPL-3.0-or-later
// The CDN's trace is plain text from the network, quoted in error messages.
#include "fuzzsupport.h"

#include "launcher/network/cloudflarecdntrace.h"

// Parses arbitrary bytes as a trace and checks that the one-line summary opens with the first
// field and closes with the address.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceQtMessages();
    using TTrace = vessa::launcher::TCloudflareCdnTrace::TDiagnosticTraceOutput;
    const TTrace trace(QString::fromUtf8(fuzz::bytes(data, size)));
    const QString summary = trace.diagnosticSummary();
    FUZZ_CHECK(summary.startsWith(QLatin1String("FL: ") + trace.fl() + QLatin1String(", TS: ")));
    FUZZ_CHECK(summary.endsWith(QLatin1String(", IP: ") + trace.ip()));
    // A quoted field must be one trimmed line; otherwise network text could break up the error
    // message holding it.
    for (const QString& value : {trace.fl(), trace.ts(), trace.colo(), trace.ip()}) {
        FUZZ_CHECK(!value.contains(QLatin1Char('\n')));
        FUZZ_CHECK(value == value.trimmed());
    }
    return 0;
}
