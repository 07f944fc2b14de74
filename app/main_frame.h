// CMainFrame: the main window. Its menu bar carries the popup "Fichier" (the recogniser's
// commands), then "Réseau" (the document commands, which act on the weights: new, open,
// save, save to) and "Affichage" (the gesture panel, rejection). Every action carries its
// command id as data. The view's commands go straight to the view; "Quitter" and the panel
// are handled here; the application connects the commands it handles (about, new, open,
// save, exit). Below the view a status bar shows the menu's prompts while an item is
// under the pointer, and otherwise what the last command or stroke did.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>

class CPLimoView;
class CTeachMode;
class CVocabularyPanel;
class QAction;
class QDockWidget;
class QLabel;
class QMenu;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // Creates the frame, its view (joining the bus at `viewBusAddress`), the gesture panel,
    // the menu bar, the accelerators and the status bar, at the size and place of the last
    // run (a default size the first time). The window deletes itself when closed.
    explicit CMainFrame(const QString& viewBusAddress, QWidget* parent = nullptr);

    CPLimoView* View() const { return m_pView; }
    CVocabularyPanel* Vocabulary() const { return m_pVocabulary; }
    CTeachMode* Teach() const { return m_pTeach; }
    QDockWidget* VocabularyDock() const { return m_pDock; }
    QMenu* FichierMenu() const { return m_pFichier; }
    QMenu* ReseauMenu() const { return m_pReseau; }
    QMenu* AffichageMenu() const { return m_pAffichage; }
    // The action carrying command `id`, or null.
    QAction* Action(int id) const;

    // The window title for the document's file name (empty: no file).
    void SetDocumentTitle(const QString& fileName);
    // The last command's or stroke's message in the status bar.
    QString StatusText() const;
    // Keeps the window's size, place and panel in the settings for the next run.
    void SaveWindowState() const;

    // The size a first run opens at: the panel and room for a stroke beside it.
    QSize DefaultSize() const;

    // Asked before the window closes (Ctrl+Q, the title bar); false keeps it open.
    void SetCloseGuard(std::function<bool()> guard) { m_closeGuard = std::move(guard); }

public slots:
    // "Quitter": posts the end of the event loop with exit code 0. The window stays open
    // and nothing is asked.
    void OnQuitter();
    void ShowStatus(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateVocabularyPanel();
    void CreateMenuBar();
    void CreateReseauMenu();
    void CreateTeachCommands();
    void CreateAffichageMenu();
    void CreateAccelerators();
    void CreateStatusBar();
    void RestoreWindowState();
    void OpenFichierMenu();
    void OnRejectToggled(bool on);
    QAction* AddCommand(int id, const QString& text, const QString& prompt);

    CPLimoView* m_pView = nullptr;
    CVocabularyPanel* m_pVocabulary = nullptr;
    CTeachMode* m_pTeach = nullptr;
    QDockWidget* m_pDock = nullptr;
    QMenu* m_pFichier = nullptr;
    QMenu* m_pReseau = nullptr;
    QMenu* m_pAffichage = nullptr;
    QLabel* m_pStatus = nullptr;
    std::function<bool()> m_closeGuard;
};
