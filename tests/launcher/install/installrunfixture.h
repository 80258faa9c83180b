// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the tests that run the installation engine against the scripted server on 127.0.0.1 set
// up alike: a private folder with a settings file and a helper that reads it, this machine as the
// build platform, a server started afresh for each test function, a main configuration whose
// packages have one build for this machine, package documents whose chunks the server hands
// out under /p/, and one run of the manager waited for to its end.
//
// A test class derives from it beside QObject and calls setUpRuns() from initTestCase(),
// startAfresh() from init() and tearDownRuns() from cleanupTestCase().

#include "launcher/config/launcherconfigurationreader.h"
#include "launcher/install/installationmanager.h"
#include "launcher/install/packageinstallation.h"
#include "support/testhttpserver.h"
#include "tst_scan_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace installtest {

using vessa::launcher::TLauncherConfigurationReader;

// How one run of the manager ended.
struct TRunEnd
{
    bool ended = false; // every run the manager started finished, or a disk failure left none running
    int finished = 0;   // end reports, counted a little past the end so that a second one shows
    bool withoutError = false;
    vessa::launcher::EPackageDownloaderError reason = vessa::launcher::EPackageDownloaderError::NoError;
    QString detail;
    QStringList diskFailures;
};

template <typename THelper = vessa::launcher::TLauncherFilesystemHelper>
class TInstallRunFixture
{
protected:
    // Test paths, this machine as the build platform for builds "linux"/"x86_64", and the helper
    // reading `settings` from the folder "bin" of the test's own folder.
    bool setUpRuns(const testsupport::TSettingsFile& settings = scantest::installSettings())
    {
        QStandardPaths::setTestModeEnabled(true);
        if (!m_dir.isValid())
            return false;
        vessa::launcher::overrideLocalBuildPlatform(vessa::launcher::TBuildPlatform{3, 2});
        m_pNetwork = std::make_shared<QNetworkAccessManager>();
        m_pHelper = scantest::makeHelper<THelper>(m_dir.filePath(QStringLiteral("bin")), settings);
        return m_pHelper != nullptr;
    }

    void tearDownRuns()
    {
        if (m_pHelper)
            QDir(m_pHelper->getOrCreatePackagesDirectory()).removeRecursively();
        vessa::launcher::overrideLocalBuildPlatform(std::nullopt);
    }

    // No package installed, and a new server with no routes.
    bool startAfresh()
    {
        QDir(m_pHelper->getOrCreatePackagesDirectory()).removeRecursively();
        m_pServer = std::make_unique<testsupport::TTestHttpServer>();
        return m_pServer->listen();
    }

    // A main configuration with the named client packages, each with one build for this machine
    // in the folder named after it in lower case. A trailing "*" marks a package to install
    // automatically.
    static std::shared_ptr<TLauncherConfigurationReader> configuration(const QStringList& names = {"Alpha"})
    {
        QJsonArray packages;
        for (const QString& name : names) {
            const QJsonObject build{
                {QStringLiteral("os"), QStringLiteral("linux")},
                {QStringLiteral("architecture"), QStringLiteral("x86_64")},
                {QStringLiteral("url"), QStringLiteral("http://127.0.0.1:1/%1/package.json").arg(name)}};
            const QString plain = name.endsWith(QLatin1Char('*')) ? name.chopped(1) : name;
            packages.append(QJsonObject{{QStringLiteral("name"), plain},
                                        {QStringLiteral("directoryname"), plain.toLower()},
                                        {QStringLiteral("installautomatically"), plain != name},
                                        {QStringLiteral("builds"), QJsonArray{build}}});
        }
        const QByteArray document = QJsonDocument(QJsonObject{{QStringLiteral("packages"), packages}}).toJson();
        return std::make_shared<TLauncherConfigurationReader>(document, QUrl(QStringLiteral("http://127.0.0.1:1/")));
    }

    // Where the manager installs the package of that name.
    QDir packageDir(const QString& name = QStringLiteral("Alpha")) const
    {
        return QDir(m_pHelper->getOrCreatePackagesDirectory().filePath(name.toLower() + QStringLiteral(".app")));
    }

    // The package document of these files; the server hands out their chunks under /p/.
    QByteArray serve(const QList<scantest::TDocFile>& files, const QString& version = QStringLiteral("2"))
    {
        QMap<QString, QByteArray> blobs;
        const QByteArray document = scantest::makeDocument(files, version, &blobs);
        for (auto it = blobs.cbegin(); it != blobs.cend(); ++it)
            m_pServer->setRoute(QStringLiteral("/p") + it.key(), testsupport::TResponse::ok(it.value()));
        return document;
    }

    // The same, handed to the package as the server's documents.
    QByteArray serve(const std::shared_ptr<vessa::launcher::TPackage>& pPackage, const QList<scantest::TDocFile>& files,
                     const QString& version)
    {
        const QByteArray document = serve(files, version);
        setServerDocuments(pPackage, document);
        return document;
    }

    // The documents the package's build got from the server, with /p/ of the server as their base.
    void setServerDocuments(const std::shared_ptr<vessa::launcher::TPackage>& pPackage, const QByteArray& package,
                            const QByteArray& assets = QByteArray()) const
    {
        const QUrl base = m_pServer->url(QStringLiteral("/p/"));
        pPackage->findBuildMatchingLocalArchitectureAndOS()->setPackageConfiguration(
            std::make_unique<vessa::launcher::TPackageConfigurationReader>(package, assets, base, base));
    }

    // The server's path of the chunk of these unpacked bytes.
    static QString route(const QByteArray& unpacked)
    {
        return QStringLiteral("/p/chunks/") + QString::fromLatin1(shared::sha256(unpacked).toHex());
    }

    int chunkRequests() const
    {
        int count = 0;
        for (const auto& request : m_pServer->requests())
            count += request.path.startsWith(QStringLiteral("/p/chunks/")) ? 1 : 0;
        return count;
    }

    // Starts an installation or update of the package (a verification with `verification`) and
    // waits until the manager reports every run finished, or a disk failure left none running.
    static TRunEnd runOnce(vessa::launcher::TInstallationManager& manager,
                           const std::shared_ptr<vessa::launcher::TPackage>& pPackage, bool verification = false)
    {
        using vessa::launcher::TInstallationManager;
        TRunEnd end;
        QSignalSpy allFinished(&manager, &TInstallationManager::allStartedUpdatesFinished);
        const auto onFinished = QObject::connect(&manager, &TInstallationManager::installationOrUpdateFinished,
                                                 [&end](const vessa::launcher::TPackageInstallation& run) {
                                                     ++end.finished;
                                                     end.withoutError = run.isInstalledWithoutError();
                                                     end.reason = run.installationErrorReason();
                                                     end.detail = run.installationErrorDetail();
                                                 });
        const auto onDiskFailure = QObject::connect(&manager, &TInstallationManager::diskAccessFailed,
                                                    [&end](const QString& message) { end.diskFailures << message; });
        if (verification)
            manager.verifyPackage(pPackage);
        else
            manager.installOrUpdatePackage(pPackage);
        end.ended = QTest::qWaitFor(
            [&] {
                return !allFinished.isEmpty()
                       || (!end.diskFailures.isEmpty() && manager.installationsInProgress().empty());
            },
            60000);
        // A second end report would show up while the event loop runs a little longer.
        QTest::qWait(50);
        QObject::disconnect(onFinished);
        QObject::disconnect(onDiskFailure);
        return end;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<QNetworkAccessManager> m_pNetwork;
    std::shared_ptr<THelper> m_pHelper;
    std::unique_ptr<testsupport::TTestHttpServer> m_pServer;
};

} // namespace installtest
