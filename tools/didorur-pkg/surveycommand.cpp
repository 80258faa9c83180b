// SPDX-License-Identifier: GPL-3.0-or-later
#include "surveycommand.h"

#include "systemsurvey/systemsurveyasjsondocumentcreator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QStringList>

#include <cstring>
#include <memory>

namespace didorurpkg {

namespace {

const char* const SURVEY_USAGE = "Usage: didorur-pkg survey [--root DIR] [--no-monitors]\n";

bool displayAvailable()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

bool isSurveyCommand(const char* command)
{
    return command && std::strcmp(command, "survey") == 0;
}

int runSurveyCommand(int& argc, char** argv, std::FILE* out, std::FILE* err)
{
    QString root = QStringLiteral("/");
    bool monitors = true;
    for (int i = 2; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--root") && i + 1 < argc) {
            root = QString::fromLocal8Bit(argv[++i]);
        } else if (argument == QLatin1String("--no-monitors")) {
            monitors = false;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            std::fputs(SURVEY_USAGE, out);
            return 0;
        } else {
            std::fprintf(err, "didorur-pkg survey: unknown argument '%s'\n%s", argv[i], SURVEY_USAGE);
            return 2;
        }
    }
    if (!QFileInfo(root).isDir()) {
        std::fprintf(err, "didorur-pkg survey: '%s' is not a folder\n", qPrintable(root));
        return 2;
    }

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
    std::fflush(out);
    return 0;
}

} // namespace didorurpkg
