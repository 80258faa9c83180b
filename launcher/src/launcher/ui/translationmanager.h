// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <memory>

class QTranslator;

namespace vessa::shared {

// Loads a text catalogue "launcher.<language>" (every text the launcher shows; "en" also holds the
// about box texts behind their identifiers) and installs it in the running application. Owns at
// most one installed translator; the destructor removes it.
class TTranslationManager
{
public:
    // Reads the catalogue from defaultCatalogueDirectory().
    TTranslationManager();
    // Reads the catalogue from `catalogueDirectory` (tests, tools).
    explicit TTranslationManager(QString catalogueDirectory);
    ~TTranslationManager();
    TTranslationManager(const TTranslationManager&) = delete;
    TTranslationManager& operator=(const TTranslationManager&) = delete;

    // Removes any translator installed before, loads "launcher.<language>.qm" ("en", "de") and
    // installs it when it loaded. A missing catalogue is no error: returns false and the texts stay
    // untranslated (English, and the about box's identifiers).
    bool loadTranslation(const QString& language);
    bool loadEnglishTranslation() { return loadTranslation(QStringLiteral("en")); }
    void removeTranslation();
    void removeEnglishTranslation() { removeTranslation(); }
    // The language of the installed catalogue; empty when none is installed.
    const QString& language() const { return m_language; }
    const QString& catalogueDirectory() const { return m_catalogueDirectory; }

    // Where the catalogue lies for an executable in `executableDirectory`: the bundle's
    // "Contents/Resources/" when the executable is in "Contents/MacOS", otherwise the folder
    // "Resources/" next to the executable (the launcher folder stays self-contained).
    static QString catalogueDirectoryForExecutableDirectory(const QString& executableDirectory);
    // The same for the running application (QCoreApplication::applicationDirPath()).
    static QString defaultCatalogueDirectory();

    // "launcher.en"; the other catalogues are "launcher.<language>".
    static const char* const CATALOGUE_NAME;
    static QString catalogueName(const QString& language);

private:
    QString m_catalogueDirectory;
    QString m_language;
    std::unique_ptr<QTranslator> m_pTranslator;
};

} // namespace vessa::shared
