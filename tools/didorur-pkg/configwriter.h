// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace didorurpkg {

struct TBuildEntry
{
    QString os;           // "windows", "macos", "linux"
    QString architecture; // "i386", "x86_64"
    QString url;          // package document; a URL ending in "/" gets "package.json" appended
    QString assetsUrl;    // empty: no asset document
};

struct TPackageEntry
{
    QString name;
    QString directory; // installation folder without ".app"
    QString logoLink;
    bool installAutomatically = false;
    std::vector<TBuildEntry> builds;
};

struct TConfigOptions
{
    std::optional<TPackageEntry> launcher;
    std::vector<TPackageEntry> packages;
    QString hardwareSurvey;
    QString hints;
    QString funnel;
    QStringList mirrors;
    bool preventDefaultAutostart = false;
    bool showPackageNames = false;
};

// Reads the arguments of "didorur-pkg config" (see the usage text; "--option=value" already split
// into two arguments); the package options apply to
// the package most recently started with --launcher or --package, and --assets-url to the most
// recent --build. Returns the output path through `output` ("" or "-": standard output).
// Throws TPackError on mistakes.
TConfigOptions parseConfigArguments(const QStringList& arguments, QString& output);

// The main configuration document. Throws TPackError on inconsistent options (no build, a
// system or architecture the launcher does not know, two client packages of the same name).
QJsonObject buildMainConfiguration(const TConfigOptions& options);

} // namespace didorurpkg
