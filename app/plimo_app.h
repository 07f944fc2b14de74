// CPLimoApp: start-up of the single-document window and the commands the application
// handles: the about box, the new, open, save and save-to of the document (the network's
// weights as a weight file), and the standard exit.
#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

#include "app/main_frame.h"
#include "app/plimo_doc.h"

class CBusAgent;
class QApplication;

// The application-level bus agent, on the empty bus address and subscribed to every
// message; set at start-up and never used to send.
extern CBusAgent* g_pAppAgent;

// Ends the application's event loop (exit code 0) when a peer sends Die to `agent`.
void QuitWhenToldToDie(CBusAgent& agent);

class CPLimoApp {
public:
    // Creates the QApplication when the process has none yet, and then owns it.
    CPLimoApp(int& argc, char** argv);
    // Closes what start-up opened: the window (and with it the view's bus), then the
    // application agent.
    ~CPLimoApp();
    CPLimoApp(const CPLimoApp&) = delete;
    CPLimoApp& operator=(const CPLimoApp&) = delete;

    // The view's bus address to use instead of the one from the settings.
    void SetViewBusAddress(const QString& address) { m_viewBusAddress = address; }

    // Settings key, document, frame and view (a weight file named on the command line is
    // opened as the document), the application agent, then the window shown. False when the
    // command line cannot be carried out: there is then no window.
    bool InitInstance();
    // The event loop; returns the exit code.
    int Run();

    CMainFrame* MainFrame() const { return m_pMainWnd; }
    CPLimoDoc* Document() const { return m_pDoc.get(); }

    // Command handlers.
    void OnAppAbout();
    void OnFileNew();
    void OnFileOpen();
    // Ctrl+S: the weights to the document's file; with no file yet, the same as save-to.
    void OnFileSave();
    // Ctrl+Shift+S: the weights to a file the user chooses, which becomes the document's.
    void OnFileSaveTo();
    void OnAppExit();

private:
    bool ProcessShellCommand();
    void ConnectCommands();
    QString AskForWeightFile(QFileDialog::AcceptMode mode);
    bool SaveModified();
    void UpdateTitle();

    std::unique_ptr<QApplication> m_ownedApp;
    std::unique_ptr<CPLimoDoc> m_pDoc;
    QPointer<CMainFrame> m_pMainWnd;
    QString m_viewBusAddress;
    QStringList m_arguments;  // the command line after the program's name
};
