// SPDX-License-Identifier: GPL-3.0-or-later
#include "clientwindow.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace didorurclient {

namespace {

// Builds the demo client's window in one go from a start record: a title area, then sections that
// each get their heading from caption. Nothing is refreshed later and the record itself is not
// kept, so the window shows the state at construction.
QLabel* caption(const QString& text, QWidget* pParent)
{
    auto* pLabel = new QLabel(text, pParent);
    pLabel->setStyleSheet(QStringLiteral("color: #9a9a80; font-weight: bold; margin-top: 8px;"));
    return pLabel;
}

} // namespace

// Every widget gets this window as its parent, which deletes it; the layout only places it.
TClientWindow::TClientWindow(const TClientStart& start, QWidget* pParent)
    : QWidget(pParent)
{
    setWindowTitle(start.name);
    setObjectName(QStringLiteral("clientWindow"));
    // The #clientWindow rule matches by object name, so it depends on the name set just above.
    setStyleSheet(QStringLiteral("#clientWindow { background: #1c1d22; } QLabel { color: #dadabc; }"
                                 "QListWidget { background: #26272e; color: #dadabc; border: 1px solid #44443a; }"));
    resize(640, 420);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(24, 20, 24, 20);

    auto* pName = new QLabel(start.name, this);
    pName->setObjectName(QStringLiteral("gameName"));
    pName->setStyleSheet(QStringLiteral("font-size: 28px; font-weight: bold; font-variant: small-caps;"));
    pLayout->addWidget(pName);
    pLayout->addWidget(new QLabel(QStringLiteral("Demo client, process %1").arg(start.processId), this));

    pLayout->addWidget(caption(QStringLiteral("Arguments (%1)").arg(start.arguments.size()), this));
    auto* pArguments = new QListWidget(this);
    pArguments->setObjectName(QStringLiteral("arguments"));
    pArguments->addItems(start.arguments);
    // The list is the only row with a stretch factor, so it takes the spare height when the window
    // grows.
    pLayout->addWidget(pArguments, 1);

    pLayout->addWidget(caption(QStringLiteral("Working folder"), this));
    auto* pFolder = new QLabel(start.workingDirectory, this);
    pFolder->setObjectName(QStringLiteral("workingDirectory"));
    pFolder->setWordWrap(true);
    // Lets the user select the path with the mouse and copy it.
    pFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pLayout->addWidget(pFolder);

    pLayout->addWidget(caption(QStringLiteral("Executable"), this));
    auto* pExecutable = new QLabel(start.executable, this);
    pExecutable->setWordWrap(true);
    pExecutable->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pLayout->addWidget(pExecutable);
}

} // namespace didorurclient
