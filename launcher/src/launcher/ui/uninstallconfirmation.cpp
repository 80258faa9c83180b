// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/uninstallconfirmation.h"

#include "launcher/install/packageremoval.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

namespace vessa::launcher {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("UninstallConfirmation", text);
}

} // namespace

QString uninstallSizeText(unsigned long long bytes)
{
    return QLocale().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeTraditionalFormat);
}

QString uninstallQuestion(const QString& packageName)
{
    return tr("Uninstall %1 from this computer?").arg(packageName);
}

QString uninstallDetails(const QString& folder, unsigned long long bytes)
{
    return tr("Its files (%1) are removed from the folder\n%2\n\nFiles you put into that folder yourself stay.")
        .arg(uninstallSizeText(bytes), QDir::toNativeSeparators(folder));
}

std::unique_ptr<QMessageBox> makeUninstallConfirmation(const QString& packageName, const TPackageFootprint& footprint,
                                                       QWidget* parent)
{
    auto pBox = std::make_unique<QMessageBox>(QMessageBox::Question, tr("Uninstall %1").arg(packageName),
                                              uninstallQuestion(packageName), QMessageBox::Ok | QMessageBox::Cancel,
                                              parent);
    pBox->setObjectName(QStringLiteral("uninstallConfirmation"));
    // Names from documents are shown as the characters they are.
    pBox->setTextFormat(Qt::PlainText);
    pBox->setInformativeText(uninstallDetails(footprint.directory, footprint.bytes));
    // Wide enough that a usual folder path stays on one line instead of breaking at a hyphen.
    const int pathWidth = pBox->fontMetrics().horizontalAdvance(QDir::toNativeSeparators(footprint.directory)) + 16;
    pBox->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: %1px; }")
                            .arg(qBound(360, pathWidth, 720)));
    pBox->button(QMessageBox::Ok)->setText(tr("Uninstall"));
    pBox->setDefaultButton(QMessageBox::Cancel);
    pBox->setEscapeButton(QMessageBox::Cancel);
    return pBox;
}

} // namespace vessa::launcher
