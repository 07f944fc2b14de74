#include "app/plimo_app.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdio>

#include "app/about_dlg.h"
#include "app/plimo_view.h"
#include "app/resource.h"
#include "bus/bus_agent.h"

CBusAgent* g_pAppAgent = nullptr;

CPLimoApp::CPLimoApp(int& argc, char** argv)
{
    if (!QCoreApplication::instance())
        m_ownedApp = std::make_unique<QApplication>(argc, argv);
}

CPLimoApp::~CPLimoApp()
{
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
    if (m_viewBusAddress.isEmpty())
        m_viewBusAddress = ViewBusAddress();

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
    if (agent.m_pBus)
        QObject::connect(agent.m_pBus, &Ivy::dieReceived, QCoreApplication::instance(),
                         [] { QCoreApplication::exit(0); });
}

int CPLimoApp::Run()
{
    return QApplication::exec();
}

// The standard document command line: nothing opens a new document, a file name opens it.
bool CPLimoApp::ProcessShellCommand()
{
    QString file;
    for (const QString& arg : QCoreApplication::arguments().mid(1)) {
        if (!arg.startsWith('-')) {
            file = arg;
            break;
        }
    }
    m_pDoc = std::make_unique<CPLimoDoc>();
    QString error;
    const bool ok = file.isEmpty() ? m_pDoc->OnNewDocument() : m_pDoc->OnOpenDocument(file, &error);
    if (!ok) {
        std::fprintf(stderr, "plimo: cannot open %s: %s\n",
                     QFileInfo(file).absoluteFilePath().toLocal8Bit().constData(),
                     error.toLocal8Bit().constData());
        return false;
    }
    m_pMainWnd = new CMainFrame(m_viewBusAddress);
    ConnectCommands();
    return true;
}

void CPLimoApp::ConnectCommands()
{
    const struct {
        int id;
        void (CPLimoApp::*handler)();
    } routes[] = {
        {ID_APP_ABOUT, &CPLimoApp::OnAppAbout}, {ID_FILE_NEW, &CPLimoApp::OnFileNew},
        {ID_FILE_OPEN, &CPLimoApp::OnFileOpen}, {ID_FILE_SAVE, &CPLimoApp::OnFileSave},
        {ID_APP_EXIT, &CPLimoApp::OnAppExit},
    };
    for (const auto& route : routes) {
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
    m_pDoc->OnNewDocument();
    m_pMainWnd->View()->OnInitialUpdate();
}

void CPLimoApp::OnFileOpen()
{
    const QString path = QFileDialog::getOpenFileName(m_pMainWnd, QStringLiteral("Ouvrir"));
    if (path.isEmpty())
        return;
    QString error;
    if (!m_pDoc->OnOpenDocument(path, &error)) {
        ShowDocumentError(path, error);
        return;
    }
    m_pMainWnd->View()->OnInitialUpdate();
}

void CPLimoApp::OnFileSave()
{
    QString path = m_pDoc->PathName();
    if (path.isEmpty()) {
        path = QFileDialog::getSaveFileName(m_pMainWnd, QStringLiteral("Enregistrer sous"),
                                            DocTemplateField(2));
        if (path.isEmpty())
            return;
    }
    QString error;
    if (!m_pDoc->OnSaveDocument(path, &error))
        ShowDocumentError(path, error);
}

void CPLimoApp::OnAppExit()
{
    m_pMainWnd->close();
}

void CPLimoApp::ShowDocumentError(const QString& path, const QString& reason)
{
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kApplicationName),
                                QStringLiteral("%1 : %2")
                                    .arg(QFileInfo(path).absoluteFilePath(), reason),
                                QMessageBox::Ok, m_pMainWnd);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}
