// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QSplashScreen>
#include <QWidget>

namespace vessa::launcher {

// Supplies the dialogs' style sheet and handles keyboard focus with two event filters of different
// reach. TLinkKeys sits on a single label and turns key presses into linkActivated. TFocusRing
// sits on the whole application and picks out the focus changes of its own window. The ring colour
// feeds both the style sheet's :focus borders and the ring's frame, so one edit changes both.
const char* const FOCUS_RING_COLOUR = "#F5C451";

// The single arg() call fills both %1 places. Check boxes carry a transparent 2px border so that
// the focus border does not shift them; the :focus rule wins over that later plain rule because it
// is more specific.
QString themedDialogStyleSheet()
{
    return QStringLiteral(
               "QDialog, QMessageBox { background-color: #0B1022; }\n"
               "QLabel, QCheckBox, QRadioButton { font-family: \"Liberation Sans\"; font-size: 13px; color: #DADABC; }\n"
               "QLabel[heading=\"true\"] { font-size: 15px; font-weight: bold; font-variant: small-caps; }\n"
               "QLabel[hint=\"true\"] { font-size: 12px; color: #A9A98F; }\n"
               "QLabel a { color: #8FC3FF; }\n"
               "QPushButton { font-family: \"Liberation Sans\"; font-size: 13px; font-weight: bold; color: #FFFFF0; "
               "background-color: #2A4A7A; border: 2px solid #3C5F94; border-radius: 4px; padding: 5px 14px; min-width: 64px; }\n"
               "QPushButton:hover { background-color: #34598F; }\n"
               "QPushButton:pressed { background-color: #1E3659; }\n"
               "QPushButton:default { border-color: #6F95CC; }\n"
               "QLineEdit, QSpinBox, QComboBox { font-family: \"Liberation Sans\"; font-size: 13px; color: #FFFFF0; "
               "background-color: #151C36; border: 2px solid #39406A; border-radius: 3px; padding: 3px 5px; "
               "selection-background-color: #2A4A7A; }\n"
               "QComboBox QAbstractItemView { color: #FFFFF0; background-color: #151C36; "
               "selection-background-color: #2A4A7A; }\n"
               "QCheckBox::indicator { width: 14px; height: 14px; }\n"
               "QCheckBox::indicator:unchecked { image: url(:/images/launcher/checkbox-unchecked.png); }\n"
               "QCheckBox::indicator:checked { image: url(:/images/launcher/checkbox-checked.png); }\n"
               "QPushButton:focus, QLineEdit:focus, QSpinBox:focus, QComboBox:focus { border-color: %1; }\n"
               "QCheckBox:focus { border: 2px solid %1; border-radius: 3px; }\n"
               "QCheckBox { border: 2px solid transparent; padding: 1px; }\n")
        .arg(QLatin1String(FOCUS_RING_COLOUR));
}

namespace {

// Being the label's child, the filter is deleted with it, so m_pLabel stays valid for as long as
// the filter can run.
class TLinkKeys : public QObject
{
public:
    TLinkKeys(QLabel* pLabel, QString link)
        : QObject(pLabel)
        , m_pLabel(pLabel)
        , m_link(std::move(link))
    {}

protected:
    // Returning true consumes the key, so the label does not handle it as well. Other keys, Tab
    // among them, pass through.
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        if (pEvent->type() != QEvent::KeyPress)
            return false;
        switch (static_cast<QKeyEvent*>(pEvent)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            emit m_pLabel->linkActivated(m_link);
            return true;
        default:
            return false;
        }
    }

private:
    QLabel* m_pLabel;
    QString m_link;
};

} // namespace

void showSplashStatus(QSplashScreen& splash, const QString& text)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    font.setBold(true);
    splash.setFont(font);
    // The same colour as #DADABC in the style sheet, written separately; change both together.
    splash.showMessage(text, Qt::AlignBottom | Qt::AlignHCenter, QColor(0xDA, 0xDA, 0xBC));
}

void activateLinkByKeyboard(QLabel* pLabel, const QString& link)
{
    pLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // Must follow setTextInteractionFlags(), which resets the label's focus policy and would take
    // the Tab stop away again.
    pLabel->setFocusPolicy(Qt::StrongFocus);
    // The link is not read from the label's text, so the caller has to pass the same target that
    // the text holds.
    pLabel->installEventFilter(new TLinkKeys(pLabel, link));
}

TFocusRing::TFocusRing(QWidget* pWindow)
    : QObject(pWindow)
    , m_pWindow(pWindow)
    , m_pFrame(new QFocusFrame(pWindow))
{
    m_pFrame->setObjectName(QStringLiteral("focusRing"));
    m_pFrame->setStyleSheet(QStringLiteral("QFocusFrame { border: 2px solid %1; border-radius: 4px; }")
                                .arg(QLatin1String(FOCUS_RING_COLOUR)));
    m_pFrame->hide();
    // Filtering the application rather than single widgets also covers widgets added to the window
    // later.
    qApp->installEventFilter(this);
}

TFocusRing::~TFocusRing()
{
    qApp->removeEventFilter(this);
}

QWidget* TFocusRing::ringedWidget() const
{
    // m_pFrame is a QPointer and turns null if the frame is destroyed before the ring.
    return m_pFrame && m_pFrame->isVisible() ? m_pFrame->widget() : nullptr;
}

bool TFocusRing::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    // This runs for every event the application delivers to its objects, so the cheap type test
    // comes first.
    if (pEvent->type() != QEvent::FocusIn || !m_pFrame || !m_pWindow)
        return false;
    // Objects other than widgets, such as a QWindow, receive focus events too. Focus in another
    // window, such as a dialog, leaves the ring untouched.
    auto* pWidget = qobject_cast<QWidget*>(pWatched);
    if (!pWidget || pWidget->window() != m_pWindow)
        return false;
    switch (static_cast<QFocusEvent*>(pEvent)->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        m_pFrame->setWidget(pWidget);
        m_pFrame->show();
        m_pFrame->raise();
        break;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
        // Coming back to the window keeps the ring where it was.
        break;
    // Covers mouse clicks and also focus set by code with Qt::OtherFocusReason.
    default:
        m_pFrame->setWidget(nullptr);
        m_pFrame->hide();
        break;
    }
    // The filter only watches: the widget must still get its focus event.
    return false;
}

} // namespace vessa::launcher
