// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The look the launcher's dialogs share with the main window: the night sky's dark blue, the
// light "Liberation Sans" text and the keyboard focus ring.

#include <QFocusFrame>
#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;
class QSplashScreen;
class QWidget;

namespace vessa::launcher {

// The colour of the keyboard focus ring.
extern const char* const FOCUS_RING_COLOUR;

// Style sheet of a themed dialog or message box (buttons, fields, check boxes, combo boxes, links).
QString themedDialogStyleSheet();

// The main window's focus ring: a frame (styled by its own style sheet) around the widget that got
// the keyboard focus by Tab, Shift+Tab or a shortcut; a mouse click (which also focuses buttons)
// hides it, so it shows only to players who use the keyboard. A frame rather than a :focus rule:
// the tile buttons draw pictures as their borders, which a :focus border would replace, and a
// border that appears on focus would make labels and check boxes jump.
class TFocusRing : public QObject
{
    Q_OBJECT

public:
    explicit TFocusRing(QWidget* pWindow);
    ~TFocusRing() override;

    // The widget the ring is around; null while it is hidden.
    QWidget* ringedWidget() const;
    QFocusFrame* frame() const { return m_pFrame; }

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    QPointer<QWidget> m_pWindow;
    QPointer<QFocusFrame> m_pFrame;
};

// Writes what the start waits for along the splash picture's bottom edge, in the window's text
// colour; an empty text clears it.
void showSplashStatus(QSplashScreen& splash, const QString& text);

// Makes a label that shows one link (a picture in an <a> element) one Tab stop whose Enter or
// Space activates the link, as a button would: Qt's own keyboard link navigation needs a second
// Tab to select the link before Enter does anything.
void activateLinkByKeyboard(QLabel* pLabel, const QString& link);

} // namespace vessa::launcher
