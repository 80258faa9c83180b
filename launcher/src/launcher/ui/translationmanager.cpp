// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/translationmanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>

namespace vessa::shared {

// Works out the catalogue folder from the executable's place and swaps the application's
// translator. loadTranslation() starts with removeTranslation(), and m_language is set only once
// the new translator is installed, so a failed load leaves no language behind.
const char* const TTranslationManager::CATALOGUE_NAME = "launcher.en";

TTranslationManager::TTranslationManager()
    : TTranslationManager(defaultCatalogueDirectory())
{}

TTranslationManager::TTranslationManager(QString catalogueDirectory)
    : m_catalogueDirectory(std::move(catalogueDirectory))
{}

TTranslationManager::~TTranslationManager()
{
    removeTranslation();
}

QString TTranslationManager::catalogueDirectoryForExecutableDirectory(const QString& executableDirectory)
{
    // Cleaning drops a trailing slash, which would make fileName() empty. "/X.app/Contents/MacOS/"
    // gives folder "MacOS" and parent "Contents", and so "/X.app/Contents/MacOS/../Resources/".
    const QString clean = QDir::cleanPath(executableDirectory);
    const QString folder = QFileInfo(clean).fileName();
    const QString parent = QFileInfo(QFileInfo(clean).path()).fileName();
    if (folder == QLatin1String("MacOS") && parent == QLatin1String("Contents"))
        return clean + QStringLiteral("/../Resources/");
    return clean + QStringLiteral("/Resources/");
}

QString TTranslationManager::defaultCatalogueDirectory()
{
    return catalogueDirectoryForExecutableDirectory(QCoreApplication::applicationDirPath());
}

QString TTranslationManager::catalogueName(const QString& language)
{
    return QStringLiteral("launcher.") + language;
}

bool TTranslationManager::loadTranslation(const QString& language)
{
    removeTranslation();
    auto pTranslator = std::make_unique<QTranslator>();
    const QString name = catalogueName(language);
    if (!pTranslator->load(name, m_catalogueDirectory)) {
        qInfo() << "loadTranslation: no catalogue" << name << "in" << m_catalogueDirectory;
        return false;
    }
    // Qt does not take ownership, so the translator must be kept in m_pTranslator while installed;
    // on failure it is deleted on return.
    if (!QCoreApplication::installTranslator(pTranslator.get()))
        return false;
    m_pTranslator = std::move(pTranslator);
    m_language = language;
    return true;
}

void TTranslationManager::removeTranslation()
{
    m_language.clear();
    if (!m_pTranslator)
        return;
    // Taken out of the application before it is deleted, so no text lookup meets a dead
    // translator.
    QCoreApplication::removeTranslator(m_pTranslator.get());
    m_pTranslator.reset();
}

} // namespace vessa::shared
