// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/uninstallconfirmation.h"

#include "launcher/install/packageremoval.h"
#include "launcher/ui/theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

namespace vessa::launcher {

QString uninstallSizeText(unsigned long long bytes)
{
    return QLocale().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeTraditionalFormat);
}

QString uninstallQuestion(const QString& packageName)
{
    return QCoreApplication::translate("vessa::launcher::UninstallConfirmation", "Uninstall %1 from this computer?")
        .arg(packageName);
}

QString uninstallDetails(const QString& folder, unsigned long long bytes)
{
    return QCoreApplication::translate("vessa::launcher::UninstallConfirmation",
                                       "Its files (%1) are removed from the folder\n%2\n\nFiles you put into that "
                                       "folder yourself stay.")
        .arg(uninstallSizeText(bytes), QDir::toNativeSeparators(folder));
}

std::unique_ptr<QMessageBox> makeUninstallConfirmation(const QString& packageName, const TPackageFootprint& footprint,
                                                       QWidget* parent)
{
    auto pBox = std::make_unique<QMessageBox>(
        QMessageBox::Question,
        QCoreApplication::translate("vessa::launcher::UninstallConfirmation", "Uninstall %1").arg(packageName),
        uninstallQuestion(packageName), QMessageBox::Ok | QMessageBox::Cancel, parent);
    pBox->setObjectName(QStringLiteral("uninstallConfirmation"));
    // Names from documents are shown as the characters they are.
    pBox->setTextFormat(Qt::PlainText);
    pBox->setInformativeText(uninstallDetails(footprint.directory, footprint.bytes));
    // Wide enough that a usual folder path stays on one line instead of breaking at a hyphen.
    const int pathWidth = pBox->fontMetrics().horizontalAdvance(QDir::toNativeSeparators(footprint.directory)) + 16;
    // Themed like the window's other dialogs.
    pBox->setStyleSheet(
        themedDialogStyleSheet()
        + QStringLiteral("\nQLabel#qt_msgbox_informativelabel { min-width: %1px; }").arg(qBound(360, pathWidth, 720)));
    pBox->button(QMessageBox::Ok)
        ->setText(QCoreApplication::translate("vessa::launcher::UninstallConfirmation", "Uninstall"));
    // The standard button's own text comes from Qt's catalogue, which the launcher does not ship.
    pBox->button(QMessageBox::Cancel)
        ->setText(QCoreApplication::translate("vessa::launcher::UninstallConfirmation", "Cancel"));
    pBox->setDefaultButton(QMessageBox::Cancel);
    pBox->setEscapeButton(QMessageBox::Cancel);
    return pBox;
}

} // namespace vessa::launcher
