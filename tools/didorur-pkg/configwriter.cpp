// SPDX-License-Identifier: GPL-3.0-or-later
#include "configwriter.h"

#include "packer.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace didorurpkg {

namespace {

// Moves the caller's index onto the value it returns, so the caller's loop does not read that
// value as an option. The value is taken as it stands: in "--output --hints" the output becomes
// "--hints".
QString requireValue(const QStringList& arguments, int& index, const QString& option)
{
    if (index + 1 >= arguments.size()) {
        throw TPackError(QStringLiteral("%1 needs a value.").arg(option));
    }
    return arguments.at(++index);
}

// Splits at the first '=', since neither name before it can contain one; a URL with '=' in its
// query therefore stays whole. Only the shape is checked here: "beos/ppc=x" passes, and
// packageObject refuses the unknown system later.
TBuildEntry parseBuild(const QString& text)
{
    // OS/ARCH=URL
    static const QRegularExpression pattern(QStringLiteral("^([A-Za-z]+)/([A-Za-z0-9_]+)=(.+)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        throw TPackError(
            QStringLiteral("--build expects OS/ARCHITECTURE=URL, e.g. linux/x86_64=client/linux/, not '%1'.")
                .arg(text));
    }
    TBuildEntry build;
    build.os = match.captured(1).toLower();
    build.architecture = match.captured(2).toLower();
    build.url = match.captured(3);
    // A URL ending in a slash names a directory, so the document's file name is added:
    // "Linux/x86_64=client/linux/" gives os "linux" and url "client/linux/package.json". Any other
    // URL is kept as written.
    if (build.url.endsWith(QLatin1Char('/'))) {
        build.url += QStringLiteral("package.json");
    }
    return build;
}

// Empty text passes, because the optional URLs use empty for "not given". Relative URLs such as
// "client/linux/package.json" pass too; --mirror, which needs a scheme and a host, has its own
// stricter test.
void checkUrl(const QString& url, const QString& what)
{
    if (!url.isEmpty() && !QUrl(url, QUrl::TolerantMode).isValid()) {
        throw TPackError(QStringLiteral("%1 '%2' is not a valid URL.").arg(what, url));
    }
}

// Checks an entry while turning it into JSON and throws TPackError at the first problem, so no
// partial object gets out. These checks have to wait until parsing is over, because the options of
// a package may follow its name in any order.
QJsonObject packageObject(const TPackageEntry& entry)
{
    static const QStringList systems{QStringLiteral("windows"), QStringLiteral("macos"), QStringLiteral("linux")};
    static const QStringList architectures{QStringLiteral("i386"), QStringLiteral("x86_64")};
    if (entry.name.isEmpty()) {
        throw TPackError(QStringLiteral("A package needs a name."));
    }
    if (entry.builds.empty()) {
        throw TPackError(QStringLiteral("Package '%1' has no --build.").arg(entry.name));
    }
    QJsonObject package;
    package.insert(QStringLiteral("name"), entry.name);
    QString directory = entry.directory;
    // Without --directory the name is reduced to letters, digits, '.', '_' and '-': "Didorur
    // Online" becomes "DidorurOnline". A directory given explicitly is not filtered, only tested
    // below.
    if (directory.isEmpty()) {
        directory = entry.name;
        directory.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")));
    }
    // Also needed for derived names: one written entirely in other characters is empty by now, and
    // one that is just ".." comes through the filter unchanged.
    if (directory.isEmpty() || directory.contains(QLatin1Char('/')) || directory == QLatin1String("..")
        || directory == QLatin1String(".")) {
        throw TPackError(QStringLiteral("Package '%1' needs a plain --directory name.").arg(entry.name));
    }
    package.insert(QStringLiteral("directoryname"), directory);
    if (!entry.logoLink.isEmpty()) {
        checkUrl(entry.logoLink, QStringLiteral("--logo-link"));
        package.insert(QStringLiteral("logolinktarget"), entry.logoLink);
    }
    package.insert(QStringLiteral("installautomatically"), entry.installAutomatically);
    QJsonArray builds;
    QSet<QString> seen;
    for (const TBuildEntry& build : entry.builds) {
        if (!systems.contains(build.os)) {
            throw TPackError(QStringLiteral("Unknown system '%1' (windows, macos, linux).").arg(build.os));
        }
        if (!architectures.contains(build.architecture)) {
            throw TPackError(QStringLiteral("Unknown architecture '%1' (i386, x86_64).").arg(build.architecture));
        }
        // parseBuild has lowercased both parts, so "Linux/x86_64" and "linux/X86_64" give the same
        // key and count as duplicates.
        const QString key = build.os + QLatin1Char('/') + build.architecture;
        if (seen.contains(key)) {
            // The launcher would only ever use the first one.
            throw TPackError(QStringLiteral("Package '%1' has two builds for %2.").arg(entry.name, key));
        }
        seen.insert(key);
        checkUrl(build.url, QStringLiteral("Package document URL"));
        checkUrl(build.assetsUrl, QStringLiteral("Asset document URL"));
        QJsonObject object;
        object.insert(QStringLiteral("os"), build.os);
        object.insert(QStringLiteral("architecture"), build.architecture);
        object.insert(QStringLiteral("url"), build.url);
        if (!build.assetsUrl.isEmpty()) {
            object.insert(QStringLiteral("assetsurl"), build.assetsUrl);
        }
        builds.append(object);
    }
    package.insert(QStringLiteral("builds"), builds);
    return package;
}

} // namespace

// Reads the arguments from left to right, and position matters: package options apply to the
// latest --launcher or --package, and --assets-url to the latest --build. `output` stays empty
// when --output is absent. Builds, directory names and duplicate packages are not checked until
// buildMainConfiguration.
TConfigOptions parseConfigArguments(const QStringList& arguments, QString& output)
{
    TConfigOptions options;
    output.clear();
    // Both pointers refer to elements inside `options`. Appending may move those elements, so each
    // branch that appends sets its pointer again right away, and a new package clears lastBuild so
    // that --assets-url cannot reach a build of the previous one.
    TPackageEntry* current = nullptr;
    TBuildEntry* lastBuild = nullptr;
    const auto needPackage = [&](const QString& option) {
        if (current == nullptr) {
            throw TPackError(QStringLiteral("%1 must follow --launcher NAME or --package NAME.").arg(option));
        }
        return current;
    };
    for (int i = 0; i < arguments.size(); ++i) {
        const QString option = arguments.at(i);
        // Captures `i` by reference: reading a value also moves the loop past it. A branch must
        // call this exactly once for an option with a value, and never for a flag.
        const auto value = [&] { return requireValue(arguments, i, option); };
        if (option == QLatin1String("--output")) {
            output = value();
        } else if (option == QLatin1String("--hardware-survey")) {
            options.hardwareSurvey = value();
            checkUrl(options.hardwareSurvey, option);
        } else if (option == QLatin1String("--hints")) {
            options.hints = value();
            checkUrl(options.hints, option);
        } else if (option == QLatin1String("--funnel")) {
            options.funnel = value();
            checkUrl(options.funnel, option);
        } else if (option == QLatin1String("--mirror")) {
            const QString mirror = value();
            const QUrl url(mirror, QUrl::StrictMode);
            if (!url.isValid() || url.host().isEmpty()
                || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
                throw TPackError(QStringLiteral("--mirror '%1' is not an http or https URL.").arg(mirror));
            }
            options.mirrors.append(mirror);
        } else if (option == QLatin1String("--prevent-default-autostart")) {
            options.preventDefaultAutostart = true;
        } else if (option == QLatin1String("--show-package-names")) {
            options.showPackageNames = true;
        } else if (option == QLatin1String("--launcher")) {
            if (options.launcher) {
                throw TPackError(QStringLiteral("Only one --launcher package."));
            }
            options.launcher = TPackageEntry{};
            options.launcher->name = value();
            current = &*options.launcher;
            lastBuild = nullptr;
        } else if (option == QLatin1String("--package")) {
            options.packages.push_back(TPackageEntry{});
            current = &options.packages.back();
            current->name = value();
            lastBuild = nullptr;
        } else if (option == QLatin1String("--directory")) {
            needPackage(option)->directory = value();
        } else if (option == QLatin1String("--logo-link")) {
            needPackage(option)->logoLink = value();
        } else if (option == QLatin1String("--install-automatically")) {
            needPackage(option)->installAutomatically = true;
        } else if (option == QLatin1String("--build")) {
            // Fetched before the value is read, so a --build ahead of any package is reported as
            // misplaced even when its value is missing or malformed as well.
            TPackageEntry* package = needPackage(option);
            package->builds.push_back(parseBuild(value()));
            lastBuild = &package->builds.back();
        } else if (option == QLatin1String("--assets-url")) {
            if (lastBuild == nullptr) {
                throw TPackError(QStringLiteral("--assets-url must follow a --build."));
            }
            lastBuild->assetsUrl = value();
        } else {
            throw TPackError(QStringLiteral("Unknown argument '%1' for config.").arg(option));
        }
    }
    return options;
}

// Throws TPackError when an entry does not hold up, so a returned object has passed every check in
// packageObject.
QJsonObject buildMainConfiguration(const TConfigOptions& options)
{
    QJsonObject root;
    if (options.launcher) {
        root.insert(QStringLiteral("launcher"), packageObject(*options.launcher));
    }
    QJsonArray packages;
    QSet<QString> names;
    for (const TPackageEntry& entry : options.packages) {
        // Names are compared exactly, and only among the client packages; the launcher may share a
        // name with one of them.
        if (names.contains(entry.name)) {
            throw TPackError(QStringLiteral("Two client packages are named '%1'.").arg(entry.name));
        }
        names.insert(entry.name);
        packages.append(packageObject(entry));
    }
    // Written even when there are no packages, as an empty array. The URLs and mirrors below are
    // left out when unset, whereas the two flags at the end are always written, false included.
    root.insert(QStringLiteral("packages"), packages);
    if (!options.hardwareSurvey.isEmpty()) {
        root.insert(QStringLiteral("hardwaresurvey"), options.hardwareSurvey);
    }
    if (!options.hints.isEmpty()) {
        root.insert(QStringLiteral("hints"), options.hints);
    }
    if (!options.funnel.isEmpty()) {
        root.insert(QStringLiteral("funnel"), options.funnel);
    }
    if (!options.mirrors.isEmpty()) {
        root.insert(QStringLiteral("mirrors"), QJsonArray::fromStringList(options.mirrors));
    }
    root.insert(QStringLiteral("preventdefaultautostart"), options.preventDefaultAutostart);
    root.insert(QStringLiteral("showpackagenames"), options.showPackageNames);
    return root;
}

} // namespace didorurpkg
