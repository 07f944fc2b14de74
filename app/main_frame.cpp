#include "app/main_frame.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "app/app_icon.h"
#include "app/plimo_view.h"
#include "app/resource.h"

namespace {

// The "Fichier" menu, in order; a null text is the separator. A prompt holds the status
// text and, after a line break, the tool tip.
struct CMenuItem {
    int id;
    const char* text;
    const char* prompt;
};

const CMenuItem kFichierItems[] = {
    {ID_NOUVEAU_RESEAU, "nouveau réseau", "crée un nouveau reseau de neuronnes"},
    {ID_LANCER_APPRENTISSAGE, "Lancer aprrentissage", "lance l'apprentissage du reseau"},
    {ID_FILE_SAVE_AS, "Enregistrer sous...",
     "Enregistre le document actif sous un nouveau nom\nEnregistrer sous"},
    {ID_CHARGER_RESEAU, "charger un reseau", "charge un reseau à partir d'un fichier de poids"},
    {0, nullptr, nullptr},
    {ID_APP_ABOUT, "A propos de pLimo...",
     "Affiche des informations sur le programme et son numéro de version\nA propos de"},
    {ID_QUITTER, "Quitter", nullptr},
};

// Accelerators: the four document and exit commands, and four edit commands nobody handles.
struct CAccelerator {
    int id;
    QKeyCombination keys;
};

const CAccelerator kAccelerators[] = {
    {ID_FILE_NEW, Qt::CTRL | Qt::Key_N},   {ID_FILE_OPEN, Qt::CTRL | Qt::Key_O},
    {ID_FILE_SAVE, Qt::CTRL | Qt::Key_S},  {ID_APP_EXIT, Qt::CTRL | Qt::Key_Q},
    {ID_EDIT_UNDO, Qt::CTRL | Qt::Key_Z},  {ID_EDIT_CUT, Qt::CTRL | Qt::Key_X},
    {ID_EDIT_COPY, Qt::CTRL | Qt::Key_C},  {ID_EDIT_PASTE, Qt::CTRL | Qt::Key_V},
};

}  // namespace

QString DocTemplateField(int index)
{
    return QString::fromLatin1(kDocTemplateString).split('\n').value(index);
}

CMainFrame::CMainFrame(const QString& viewBusAddress, QWidget* parent) : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(DocTemplateField(0));
    setWindowIcon(AppIcon());
    m_pView = new CPLimoView(viewBusAddress, this);
    setCentralWidget(m_pView);
    CreateMenuBar();
    CreateAccelerators();
}

void CMainFrame::CreateMenuBar()
{
    m_pFichier = menuBar()->addMenu(kFichierText);
    m_pFichier->menuAction()->setData(ID_FICHIER_POPUP);
    m_pFichier->setToolTipsVisible(true);
    for (const CMenuItem& item : kFichierItems) {
        if (!item.text) {
            m_pFichier->addSeparator();
            continue;
        }
        const QString prompt = item.prompt ? QString::fromUtf8(item.prompt) : QString();
        m_pFichier->addAction(AddCommand(item.id, QString::fromUtf8(item.text), prompt));
    }
    connect(Action(ID_NOUVEAU_RESEAU), &QAction::triggered, m_pView, &CPLimoView::OnNewNetwork);
    connect(Action(ID_LANCER_APPRENTISSAGE), &QAction::triggered, m_pView, &CPLimoView::OnTrain);
    connect(Action(ID_FILE_SAVE_AS), &QAction::triggered, m_pView, &CPLimoView::OnSaveWeights);
    connect(Action(ID_CHARGER_RESEAU), &QAction::triggered, m_pView, &CPLimoView::OnLoadWeights);
    connect(Action(ID_QUITTER), &QAction::triggered, this, &CMainFrame::OnQuitter);
}

void CMainFrame::CreateAccelerators()
{
    for (const CAccelerator& accel : kAccelerators) {
        QAction* action = AddCommand(accel.id, QString(), QString());
        action->setShortcut(QKeySequence(accel.keys));
        addAction(action);  // on the window, so the keys work without a menu entry
    }
}

QAction* CMainFrame::AddCommand(int id, const QString& text, const QString& prompt)
{
    auto* action = new QAction(text, this);
    action->setData(id);
    if (!prompt.isEmpty()) {
        const qsizetype tip = prompt.indexOf('\n');
        action->setStatusTip(tip < 0 ? prompt : prompt.left(tip));
        action->setToolTip(tip < 0 ? prompt : prompt.mid(tip + 1));
    }
    return action;
}

QAction* CMainFrame::Action(int id) const
{
    for (QAction* action : findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (action->data().toInt() == id)
            return action;
    }
    return nullptr;
}

void CMainFrame::OnQuitter()
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}
