/*
 * Runs the application from start to end: it takes the arguments, opens the window with its
 * document, joins the bus and carries out the document commands. InitInstance must succeed before
 * Run, since it creates the window, the document and the bus agent. Commands reach the handlers
 * here through the window's actions; the handlers let the document read or write the view's
 * weights and then refresh the title. SaveModified stands before each step that would replace the
 * weights, and also serves as the window's close guard.
 */
#include "app/plimo_app.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

#include "app/about_dlg.h"
#include "app/plimo_view.h"
#include "app/resource.h"
#include "bus/bus_agent.h"

// Null until InitInstance has opened the window, and null again after the application object is
// destroyed, which owns the agent and deletes it.
CBusAgent* g_pAppAgent = nullptr;

CPLimoApp::CPLimoApp(int& argc, char** argv)
{
    // Qt allows one application object per process, so an existing one is used and left alone; one
    // created here belongs to this object.
    if (!QCoreApplication::instance())
        m_ownedApp = std::make_unique<QApplication>(argc, argv);
    // What is left once Qt has taken its own options.
    for (int i = 1; i < argc; ++i)
        m_arguments << QString::fromLocal8Bit(argv[i]);
}

CPLimoApp::~CPLimoApp()
{
    // The geometry can only be read while the window exists, so it is saved before the window is
    // deleted. The owned QApplication is a member and is destroyed after this body, so it outlives
    // the window and the agent.
    if (m_pMainWnd)
        m_pMainWnd->SaveWindowState();
    delete m_pMainWnd.data();
    if (g_pAppAgent) {
        g_pAppAgent->DestroyBus();
        delete g_pAppAgent;
        g_pAppAgent = nullptr;
    }
}

bool CPLimoApp::InitInstance()
{
    QCoreApplication::setOrganizationName(QString::fromLatin1(kSettingsKey));
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    // An address that is already set is kept; the default only fills an empty one.
    if (m_viewBusAddress.isEmpty())
        m_viewBusAddress = ViewBusAddress();

    // Comes before the agent is created, so a weight file that cannot be read ends the start
    // without this agent having joined the bus.
    if (!ProcessShellCommand())
        return false;

    g_pAppAgent = new CBusAgent("");
    g_pAppAgent->BindAll();
    QuitWhenToldToDie(*g_pAppAgent);

    m_pMainWnd->show();
    m_pMainWnd->activateWindow();
    m_pMainWnd->raise();
    m_pMainWnd->update();
    return true;
}

// A peer's Die: the bus object has already left the bus; the application ends, as Ivy
// applications do.
void QuitWhenToldToDie(CBusAgent& agent)
{
    // Without a bus object there is nothing to connect. The exit leaves the event loop directly,
    // so the close guard is not asked; the window state is still saved by the destructor of
    // CPLimoApp.
    if (agent.m_pBus)
        QObject::connect(agent.m_pBus, &Ivy::dieReceived, QCoreApplication::instance(),
                         [] { QCoreApplication::exit(0); });
}

int CPLimoApp::Run()
{
    return QApplication::exec();
}

// The standard document command line: nothing starts a new document (the view has loaded
// test.dat), a file name opens it as the document's weight file.
bool CPLimoApp::ProcessShellCommand()
{
    QString file;
    // The first argument without a leading dash is the file and later ones are ignored: "-x a.dat
    // b.dat" opens a.dat.
    for (const QString& arg : m_arguments) {
        if (!arg.startsWith('-')) {
            file = arg;
            break;
        }
    }
    m_pDoc = std::make_unique<CPLimoDoc>();
    m_pMainWnd = new CMainFrame(m_viewBusAddress);
    if (!file.isEmpty()) {
        uint64_t ignored = 0;
        const QString error = m_pMainWnd->View()->ReadWeights(file, &ignored);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "plimo: cannot open %s: %s\n",
                         QFileInfo(file).absoluteFilePath().toLocal8Bit().constData(),
                         error.toLocal8Bit().constData());
            // The window was never shown; it is removed here, and the false result makes main
            // return 1.
            delete m_pMainWnd.data();
            return false;
        }
        m_pMainWnd->View()->ReportIgnoredBytesOnStderr(file, ignored);
        m_pDoc->SetPathName(QFileInfo(file).absoluteFilePath());
        m_pMainWnd->ShowStatus(QStringLiteral("Réseau chargé depuis %1").arg(m_pDoc->PathName()));
    }
    UpdateTitle();
    ConnectCommands();
    // Connected after the window's construction and the load above, so neither can mark the new
    // document as modified.
    QObject::connect(m_pMainWnd->View(), &CPLimoView::weightsChanged, m_pMainWnd,
                     [this] { m_pDoc->SetModified(true); });
    m_pMainWnd->SetCloseGuard([this] { return SaveModified(); });
    return true;
}

void CPLimoApp::ConnectCommands()
{
    // Each id needs an action created by the main window, because Action() gives null for an
    // unknown one. The window is the context object, so the connections end with it.
    const struct {
        int id;
        void (CPLimoApp::*handler)();
    } routes[] = {
        {ID_APP_ABOUT, &CPLimoApp::OnAppAbout},   {ID_FILE_NEW, &CPLimoApp::OnFileNew},
        {ID_FILE_OPEN, &CPLimoApp::OnFileOpen},   {ID_FILE_SAVE, &CPLimoApp::OnFileSave},
        {ID_DOCUMENT_SAVE_TO, &CPLimoApp::OnFileSaveTo}, {ID_APP_EXIT, &CPLimoApp::OnAppExit},
    };
    for (const auto& route : routes) {
        // The handler is copied into the lambda, since the table is local and gone by the time a
        // command is triggered.
        QObject::connect(m_pMainWnd->Action(route.id), &QAction::triggered, m_pMainWnd,
                         [this, handler = route.handler] { (this->*handler)(); });
    }
}

void CPLimoApp::OnAppAbout()
{
    CAboutDlg about(m_pMainWnd);
    about.exec();
}

void CPLimoApp::OnFileNew()
{
    // Asked first, because the weights in memory are about to be replaced; a cancel leaves
    // document, view and title as they were.
    if (!SaveModified())
        return;
    m_pDoc->OnNewDocument(*m_pMainWnd->View());
    m_pMainWnd->View()->OnInitialUpdate();
    UpdateTitle();
}

void CPLimoApp::OnFileOpen()
{
    if (!SaveModified())
        return;
    const QString path = AskForWeightFile(QFileDialog::AcceptOpen);
    // An empty path means the dialog was cancelled, and the document is then not called at all.
    // After a failed open the title stays unchanged.
    if (path.isEmpty() || !m_pDoc->OnOpenDocument(path, *m_pMainWnd->View()))
        return;
    m_pMainWnd->View()->OnInitialUpdate();
    UpdateTitle();
}

void CPLimoApp::OnFileSave()
{
    // A document without a file cannot be saved in place, so the user is asked for a name, and
    // OnFileSaveTo updates the title.
    if (m_pDoc->PathName().isEmpty()) {
        OnFileSaveTo();
        return;
    }
    m_pDoc->OnSaveDocument(m_pDoc->PathName(), *m_pMainWnd->View());
}

void CPLimoApp::OnFileSaveTo()
{
    const QString path = AskForWeightFile(QFileDialog::AcceptSave);
    if (path.isEmpty() || !m_pDoc->OnSaveDocument(path, *m_pMainWnd->View()))
        return;
    UpdateTitle();
}

// A file dialog for weight files (*.dat), starting at the document's file, or test.dat in
// the working directory. Empty when the user cancels.
QString CPLimoApp::AskForWeightFile(QFileDialog::AcceptMode mode)
{
    const bool saving = mode == QFileDialog::AcceptSave;
    const QString start = m_pDoc->PathName().isEmpty()
                              ? QFileInfo(QString::fromLatin1(kWeightFileName)).absoluteFilePath()
                              : m_pDoc->PathName();
    QFileDialog dialog(m_pMainWnd,
                       saving ? QStringLiteral("Enregistrer les poids")
                              : QStringLiteral("Ouvrir un fichier de poids"),
                       start, QStringLiteral("Fichiers de poids (*.dat)"));
    dialog.setAcceptMode(mode);
    // Saving accepts a name that does not exist yet; opening requires an existing file. With the
    // default suffix, a typed "essai" becomes "essai.dat".
    dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("dat"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

// Before the weights are replaced or the window closes: weights that changed since they
// were opened or saved are offered for saving. False when the user cancels (or the save
// he asked for did not happen): then nothing else is done.
bool CPLimoApp::SaveModified()
{
    if (!m_pDoc->IsModified())
        return true;
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(kApplicationName),
                    QStringLiteral("Le réseau a changé depuis qu'il a été ouvert ou enregistré."),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, m_pMainWnd);
    box.setInformativeText(QStringLiteral("Enregistrer ses poids avant de continuer ?"));
    box.setDefaultButton(QMessageBox::Save);
    box.button(QMessageBox::Save)->setText(QStringLiteral("Enregistrer"));
    box.button(QMessageBox::Discard)->setText(QStringLiteral("Ne pas enregistrer"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Annuler"));
    switch (box.exec()) {
    case QMessageBox::Save:
        OnFileSave();
        // OnFileSave returns nothing, so the modified mark tells whether it worked: it is still
        // set if the file dialog was cancelled.
        return !m_pDoc->IsModified();
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}

void CPLimoApp::UpdateTitle()
{
    m_pMainWnd->SetDocumentTitle(m_pDoc->Title());
}

void CPLimoApp::OnAppExit()
{
    // Goes through the window's closeEvent and thus the close guard, unlike "Quitter", which ends
    // the event loop without asking.
    m_pMainWnd->close();
}
