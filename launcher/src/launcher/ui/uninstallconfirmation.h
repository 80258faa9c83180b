// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The question asked before a package is uninstalled: it names the package, the folder its
// files are removed from and how much room that frees, and says that the player's own files in
// that folder stay. "Cancel" is the default; only "Uninstall" goes ahead.

#include <QString>

#include <memory>

class QMessageBox;
class QWidget;

namespace vessa::launcher {

struct TPackageFootprint;

// The size as the player reads it ("1.5 GB", "700 bytes").
QString uninstallSizeText(unsigned long long bytes);
// The box's question and its details.
QString uninstallQuestion(const QString& packageName);
QString uninstallDetails(const QString& folder, unsigned long long bytes);

// The box, not yet shown: exec() returns QMessageBox::Ok for "Uninstall".
std::unique_ptr<QMessageBox> makeUninstallConfirmation(const QString& packageName, const TPackageFootprint& footprint,
                                                       QWidget* parent);

} // namespace vessa::launcher
