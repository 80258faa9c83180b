// SPDX-License-Identifier: GPL-3.0-or-later
#include "commandline.h"
#include "commands.h"

#include "systemsurvey/systemsurveyasjsondocumentcreator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QStringList>

#include <memory>

namespace didorurpkg {

namespace {

// Builds a hardware survey as JSON and writes it to the output stream. Arguments and the root
// folder are checked first, then the Qt application object is made, and only then is the document
// created, so a bad option ends the run before any display is touched.
const char* const USAGE = R"(  survey [--root DIR] [--no-monitors]
      Prints the hardware survey document this machine would send to the survey service. --root
      reads the system files below DIR instead of "/" (a copied tree); --no-monitors skips the
      display connection, which the monitor list needs.
)";

// Reads the environment without connecting; a variable set to an empty string counts as unset. The
// test comes before QGuiApplication because that constructor aborts the process when no platform
// plugin can start.
bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Makes its own application object: a GUI one when it reads the monitors.
int runSurvey(int& argc, char** argv, std::FILE* out, std::FILE* err)
{
    QString root = QStringLiteral("/");
    bool monitors = true;
    // Options start at index 2, after the program and command names.
    for (int i = 2; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        // A trailing --root without a value fails the bounds test and ends up in the
        // unknown-option branch, while a repeated --root keeps the last folder.
        if (argument == QLatin1String("--root") && i + 1 < argc) {
            root = QString::fromLocal8Bit(argv[++i]);
        } else if (argument == QLatin1String("--no-monitors")) {
            monitors = false;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            std::fprintf(out, "Usage:\n%s", USAGE);
            return EXIT_OK;
        } else {
            std::fprintf(
                err, "didorur-pkg: Unknown option '%s' for survey.\nRun 'didorur-pkg survey --help' for its usage.\n",
                argv[i]);
            return EXIT_USAGE;
        }
    }
    if (!QFileInfo(root).isDir()) {
        std::fprintf(err, "didorur-pkg survey: '%s' is not a folder\n", qPrintable(root));
        return EXIT_USAGE;
    }

    // Held through the base class so either kind fits, and kept alive until return, past the
    // create() call.
    std::unique_ptr<QCoreApplication> application;
    if (monitors && displayAvailable()) {
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
        if (monitors)
            std::fputs("didorur-pkg survey: no display, the survey lists no monitors\n", err);
    }

    const QJsonDocument document = systemsurvey::CreateSystemSurveyAsJsonDocumentCreator(root)->create();
    const QByteArray text = document.toJson(QJsonDocument::Indented);
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), out);
    // Output is buffered, so a full disk may show up only at the flush.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(err, "didorur-pkg: could not write the output\n");
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

} // namespace

const TCommand SURVEY_COMMAND = {"survey", USAGE, nullptr, runSurvey};

} // namespace didorurpkg
