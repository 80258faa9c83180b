// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <utility>
#include <vector>

namespace testsupport {

// A "launchersettings.ini" for a test. It starts with what every test needs: the folder and
// marker names the engine writes, and the IPv4 mode off, so that no request ever leaves the
// loopback interface. Each test sets what it is about on top. A key the file does not name reads
// as empty in the launcher, not as the compiled-in value, so tests name what they rely on.
class TSettingsFile
{
public:
    TSettingsFile()
    {
        set("DIRECTORIES", "packages", "packages");
        set("FILES", "packageFile", "package.json");
        set("FILES", "partialPackageFile", "partial-package.json");
        set("FILES", "assetFile", "assets.json");
        set("FILES", "accountGroupFile", "accountgroup.json");
        set("OPTIONS", "ipV4Mode", "false");
    }

    // Sets or replaces one key; a new section or key goes after those already there.
    TSettingsFile& set(const QString& section, const QString& key, const QString& value)
    {
        auto& keys = sectionNamed(section);
        for (auto& entry : keys) {
            if (entry.first == key) {
                entry.second = value;
                return *this;
            }
        }
        keys.emplace_back(key, value);
        return *this;
    }
    TSettingsFile& set(const QString& section, const QString& key, qint64 value)
    {
        return set(section, key, QString::number(value));
    }
    TSettingsFile& set(const QString& section, const QString& key, bool value)
    {
        return set(section, key, value ? QStringLiteral("true") : QStringLiteral("false"));
    }
    TSettingsFile& set(const QString& section, const QString& key, const char* value)
    {
        return set(section, key, QString::fromUtf8(value));
    }
    // Sets every "key=value" line of `lines` in `section`.
    TSettingsFile& setLines(const QString& section, const QByteArray& lines)
    {
        for (const QByteArray& line : lines.split('\n')) {
            const int equals = line.indexOf('=');
            if (equals > 0)
                set(section, QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
        }
        return *this;
    }
    // Leaves one key out of the file.
    TSettingsFile& remove(const QString& section, const QString& key)
    {
        auto& keys = sectionNamed(section);
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            if (it->first == key) {
                keys.erase(it);
                break;
            }
        }
        return *this;
    }

    QByteArray text() const
    {
        QByteArray text;
        for (const auto& section : m_sections) {
            text += '[' + section.first.toUtf8() + "]\n";
            for (const auto& entry : section.second)
                text += entry.first.toUtf8() + '=' + entry.second.toUtf8() + '\n';
        }
        return text;
    }

    // Writes FOLDER/launchersettings.ini, making the folder if needed.
    bool writeTo(const QString& folder) const
    {
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(QStringLiteral("launchersettings.ini")));
        const QByteArray bytes = text();
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

private:
    using TKeys = std::vector<std::pair<QString, QString>>;

    TKeys& sectionNamed(const QString& name)
    {
        for (auto& section : m_sections) {
            if (section.first == name)
                return section.second;
        }
        m_sections.emplace_back(name, TKeys());
        return m_sections.back().second;
    }

    std::vector<std::pair<QString, TKeys>> m_sections;
};

} // namespace testsupport
