// CMainFrame: the main window. Its menu bar carries the one popup "Fichier"; the accelerators
// live on the window as actions without menu entries. Every action carries its command id
// as data. The view's commands go straight to the view; "Quitter" is handled here; the
// application connects the commands it handles (about, new, open, save, exit).
#pragma once

#include <QMainWindow>
#include <QString>

class CPLimoView;
class QAction;
class QMenu;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // Creates the frame, its view (joining the bus at `viewBusAddress`), the menu bar and
    // the accelerators. The window deletes itself when closed.
    explicit CMainFrame(const QString& viewBusAddress, QWidget* parent = nullptr);

    CPLimoView* View() const { return m_pView; }
    QMenu* FichierMenu() const { return m_pFichier; }
    // The action carrying command `id`, or null.
    QAction* Action(int id) const;

public slots:
    // "Quitter": posts the end of the event loop with exit code 0. The window stays open
    // and nothing is asked.
    void OnQuitter();

private:
    void CreateMenuBar();
    void CreateAccelerators();
    QAction* AddCommand(int id, const QString& text, const QString& prompt);

    CPLimoView* m_pView = nullptr;
    QMenu* m_pFichier = nullptr;
};
