// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Fixtures of the window tests and the screenshot tool: a settings file with IPv4 mode off, a main
// configuration with client packages whose documents for this machine are loaded, a recorder for
// links (so that no browser is ever opened) and a closer for modal boxes.

#include "launcher/config/launcherconfigurationreader.h"
#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/package.h"
#include "launcher/config/packageconfigurationreader.h"
#include "support/settingsfile.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <vector>

namespace uitest {

// A settings file in `folder` (IPv4 mode off, trace URL as given) and a helper that believes the
// launcher runs from there.
inline std::shared_ptr<vessa::launcher::TLauncherFilesystemHelper> makeHelper(const QString& folder,
                                                                              const QUrl& traceUrl = QUrl())
{
    const bool written =
        testsupport::TSettingsFile()
            .set("URLS", "cdnDiagnosticsTrace", traceUrl.toString())
            .setLines("OPTIONS", "maxCachedChunks=100\nmaxConcurrentDownloads=4\n"
                                 "skipVerification=true\nfastScan=true\n"
                                 "configurationTransportTimeOut=5000\nchunkTransportTimeOut=5000\nretries=0")
            .writeTo(folder);
    if (!written)
        return nullptr;
    return std::make_shared<vessa::launcher::TLauncherFilesystemHelper>(
        QDir(folder).filePath(QStringLiteral("didorur-launcher")));
}

// One client package of a test configuration.
struct TPackageFixture
{
    QString name;
    QString version = QStringLiteral("1.0.0");
    QString generation = QStringLiteral("second"); // "first" draws the Classic picture
    QString variant = QStringLiteral("regular");
    bool withDocument = true; // documents for this machine loaded
    QString logoLink;
};

inline QByteArray packageDocument(const TPackageFixture& fixture)
{
    QJsonObject root{{QStringLiteral("version"), fixture.version},
                     {QStringLiteral("generation"), fixture.generation},
                     {QStringLiteral("variant"), fixture.variant},
                     {QStringLiteral("chunks"), QJsonArray()},
                     {QStringLiteral("files"), QJsonArray()}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// A main configuration with the given client packages, each with one build for linux x86-64
// (tests match builds against that platform with overrideLocalBuildPlatform).
inline std::shared_ptr<vessa::launcher::TLauncherConfigurationReader>
configuration(const std::vector<TPackageFixture>& fixtures,
              const QUrl& base = QUrl(QStringLiteral("http://127.0.0.1:1/")))
{
    QJsonArray packages;
    for (const TPackageFixture& fixture : fixtures) {
        const QJsonObject build{{QStringLiteral("os"), QStringLiteral("linux")},
                                {QStringLiteral("architecture"), QStringLiteral("x86_64")},
                                {QStringLiteral("url"), QStringLiteral("%1/package.json").arg(fixture.name.toLower())}};
        QJsonObject package{{QStringLiteral("name"), fixture.name},
                            {QStringLiteral("directoryname"), fixture.name.toLower()},
                            {QStringLiteral("builds"), QJsonArray{build}}};
        if (!fixture.logoLink.isEmpty())
            package.insert(QStringLiteral("logolinktarget"), fixture.logoLink);
        packages.append(package);
    }
    const QByteArray document = QJsonDocument(QJsonObject{{QStringLiteral("packages"), packages}}).toJson();
    auto pConfiguration = std::make_shared<vessa::launcher::TLauncherConfigurationReader>(document, base);
    for (std::size_t i = 0; i < fixtures.size() && i < pConfiguration->packages().size(); ++i) {
        if (!fixtures[i].withDocument)
            continue;
        auto* pBuild = pConfiguration->packages()[i]->findBuildMatchingLocalArchitectureAndOS();
        if (pBuild)
            pBuild->setPackageConfiguration(std::make_unique<vessa::launcher::TPackageConfigurationReader>(
                packageDocument(fixtures[i]), QByteArray(), base, base));
    }
    return pConfiguration;
}

// Takes every link the code under test asks the system to open.
class TUrlRecorder : public QObject
{
    Q_OBJECT

public:
    TUrlRecorder()
    {
        for (const char* scheme : {"http", "https", "ftp", "file", "mailto", "smb", "didorur-evil"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "openUrl");
    }
    ~TUrlRecorder() override
    {
        for (const char* scheme : {"http", "https", "ftp", "file", "mailto", "smb", "didorur-evil"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    QList<QUrl> urls;

public slots:
    void openUrl(const QUrl& url) { urls.append(url); }
};

// What a modal box showed before it was closed.
struct TSeenBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
};

// Closes every modal message box that opens while it lives and records it.
class TModalBoxCloser : public QObject
{
    Q_OBJECT

public:
    TModalBoxCloser()
    {
        connect(&m_timer, &QTimer::timeout, this, &TModalBoxCloser::poll);
        m_timer.start(5);
    }

    QList<TSeenBox> boxes;

private slots:
    void poll()
    {
        auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!pBox || pBox == m_pLast)
            return;
        m_pLast = pBox;
        boxes.append({pBox->windowTitle(), pBox->text(), pBox->icon(), pBox->textFormat()});
        pBox->done(QMessageBox::Ok);
    }

private:
    QTimer m_timer;
    QPointer<QMessageBox> m_pLast;
};

} // namespace uitest
