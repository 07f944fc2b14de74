// CAboutDlg: the about box. A small pop-up with the application icon and two lines of
// text; it has no buttons of its own and is closed by the caption's close button. When it
// opens it centres itself on its owner, the main window.
#pragma once

#include <QDialog>

class QLabel;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* owner = nullptr);

    QLabel* IconLabel() const { return m_pIcon; }
    QLabel* VersionLabel() const { return m_pVersion; }
    QLabel* SecondLabel() const { return m_pSecond; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Dialog units of the dialog's font to pixels.
    QRect DialogRect(int x, int y, int width, int height) const;
    QLabel* AddText(const QString& text, int x, int y, int width, int height);

    QLabel* m_pIcon = nullptr;
    QLabel* m_pVersion = nullptr;
    QLabel* m_pSecond = nullptr;
};
