/*
 * Builds the recogniser's main window around the drawing view and ties menus, keys, gesture panel,
 * teaching mode and status line to it. The constructor runs the Create methods in a fixed order,
 * because later ones use what earlier ones made: the view, then the dock, then the actions and the
 * menus that show them. Actions carry a command id, by which Action() finds them again for this
 * class and for the application. Messages from the view and the teaching mode end in ShowStatus.
 * Size, place and dock state are read from the settings at the end of construction and written
 * back when the window closes or the program quits.
 */
#include "app/main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDockWidget>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>

#include "app/app_icon.h"
#include "app/plimo_view.h"
#include "app/resource.h"
#include "app/teach_mode.h"
#include "app/vocabulary_panel.h"

namespace {

// The "Fichier" menu, in order; a null text is the separator. A prompt holds the status
// text and, after a line break, the tool tip.
struct CMenuItem {
    int id;
    const char* text;
    const char* prompt;
};

// CreateMenuBar turns these rows into actions in this order and connects them by id, except
// ID_APP_ABOUT, which the application connects. A new row therefore also needs a connection in one
// of the two places.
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
// The document commands are also items of the "Réseau" popup (text and prompt), where
// their keys are shown.
struct CAccelerator {
    int id;
    QKeyCombination keys;
    const char* text;  // null: no menu item
    const char* prompt;
};

const CAccelerator kAccelerators[] = {
    {ID_FILE_NEW, Qt::CTRL | Qt::Key_N, "Nouveau",
     "Remplace le réseau par un réseau neuf, tous les poids à zéro, sans fichier\nNouveau"},
    {ID_FILE_OPEN, Qt::CTRL | Qt::Key_O, "Ouvrir...",
     "Charge les poids d'un fichier .dat choisi\nOuvrir"},
    {ID_FILE_SAVE, Qt::CTRL | Qt::Key_S, "Enregistrer",
     "Enregistre les poids dans le fichier ouvert (demande où la première fois)\nEnregistrer"},
    {ID_APP_EXIT, Qt::CTRL | Qt::Key_Q, nullptr, nullptr},
    {ID_EDIT_UNDO, Qt::CTRL | Qt::Key_Z, nullptr, nullptr},
    {ID_EDIT_CUT, Qt::CTRL | Qt::Key_X, nullptr, nullptr},
    {ID_EDIT_COPY, Qt::CTRL | Qt::Key_C, nullptr, nullptr},
    {ID_EDIT_PASTE, Qt::CTRL | Qt::Key_V, nullptr, nullptr},
};

// The window's other texts and keys.
const char kSaveToText[] = "Enregistrer dans...";
const char kSaveToPrompt[] = "Enregistre les poids dans un fichier .dat choisi\nEnregistrer dans";
const QKeyCombination kSaveToKeys = Qt::CTRL | Qt::SHIFT | Qt::Key_S;
const char kGesturesText[] = "Gestes reconnus";
const char kGesturesPrompt[] =
    "Montre ou cache les 29 gestes : le point vert marque le début, la flèche la fin"
    "\nGestes reconnus";
const char kRejectText[] = "Refuser les tracés incertains";
const char kRejectPrompt[] =
    "Un tracé dont le réseau n'est pas sûr s'affiche « ? » et n'est pas annoncé sur le bus"
    "\nRefuser les tracés incertains";
const char kTeachText[] = "Apprendre mon écriture...";
const char kTeachPrompt[] =
    "Montre chaque geste à dessiner trois fois, puis adapte le réseau à votre écriture"
    "\nApprendre mon écriture";
const char kTeachSkipText[] = "Passer ce geste";
const char kTeachSkipPrompt[] = "Passe au geste suivant sans le dessiner\nPasser ce geste";
const char kTeachFinishText[] = "Adapter maintenant";
const char kTeachFinishPrompt[] =
    "Termine l'apprentissage et adapte le réseau aux tracés déjà dessinés\nAdapter maintenant";
const char kReadyText[] = "Prêt : dessinez un geste (F1 montre les gestes reconnus)";
const char kDockName[] = "gestures";
const char kGeometryKey[] = "window/geometry";
const char kStateKey[] = "window/state";
constexpr int kStrokeRoom = 460;  // the drawing area of a first run, each way, in pixels

// Reading and writing both go through this function, so they use the same organisation and
// application names and find the same stored values.
QSettings AppSettings()
{
    return QSettings(QString::fromLatin1(kSettingsKey), QString::fromLatin1(kApplicationName));
}

}  // namespace

QString DocTemplateField(int index)
{
    // Fields are separated by line breaks and counted from 0; an index past the last field gives
    // an empty string. Field 0 serves as the window title.
    return QString::fromLatin1(kDocTemplateString).split('\n').value(index);
}

CMainFrame::CMainFrame(const QString& viewBusAddress, QWidget* parent) : QMainWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(DocTemplateField(0));
    setWindowIcon(AppIcon());
    m_pView = new CPLimoView(viewBusAddress, this);
    setCentralWidget(m_pView);
    CreateVocabularyPanel();
    CreateMenuBar();
    // Must come before CreateReseauMenu, which looks up the actions made here by their ids.
    // CreateTeachCommands in turn adds to the menu that CreateReseauMenu creates.
    CreateAccelerators();
    CreateReseauMenu();
    CreateTeachCommands();
    CreateAffichageMenu();
    CreateStatusBar();
    // Comes last, since the default size is measured from the finished menu bar, status bar and
    // panel, and the stored state can only be applied to a dock that exists.
    RestoreWindowState();
}

void CMainFrame::CreateVocabularyPanel()
{
    m_pVocabulary = new CVocabularyPanel;
    m_pDock = new QDockWidget(QString::fromUtf8(kGesturesText), this);
    // saveState and restoreState identify a dock by its object name; with another name the stored
    // position and visibility would no longer be found.
    m_pDock->setObjectName(QString::fromLatin1(kDockName));
    m_pDock->setWidget(m_pVocabulary);
    addDockWidget(Qt::RightDockWidgetArea, m_pDock);
    connect(m_pView, &CPLimoView::gestureRecognized, m_pVocabulary,
            [this](int id) { m_pVocabulary->Highlight(id); });
    connect(m_pView, &CPLimoView::gestureRejected, m_pVocabulary, &CVocabularyPanel::ShowAll);
}

void CMainFrame::CreateStatusBar()
{
    m_pStatus = new QLabel;
    // Long messages are cut rather than widening the window; the whole text is its tip.
    m_pStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Added as a normal widget, the label is hidden while the status bar shows a menu prompt and
    // reappears with its old text afterwards.
    statusBar()->addWidget(m_pStatus, 1);
    connect(m_pView, &CPLimoView::statusMessage, this, &CMainFrame::ShowStatus);
    // The view was constructed before statusMessage was connected, so a message from its start has
    // to be fetched here. If there is none, the ready text is shown.
    const QString startup = m_pView->StartupStatus();
    ShowStatus(startup.isEmpty() ? QString::fromUtf8(kReadyText) : startup);
}

void CMainFrame::ShowStatus(const QString& text)
{
    m_pStatus->setText(text);
    m_pStatus->setToolTip(text);
}

QString CMainFrame::StatusText() const
{
    return m_pStatus->text();
}

void CMainFrame::SetDocumentTitle(const QString& fileName)
{
    // Both values are filled in by a single arg call, so a file name that itself contains "%2" is
    // left as it is. A file "a.dat" gives "a.dat - " followed by the template's title.
    setWindowTitle(fileName.isEmpty()
                       ? DocTemplateField(0)
                       : QStringLiteral("%1 - %2").arg(fileName, DocTemplateField(0)));
}

QSize CMainFrame::DefaultSize() const
{
    // The width is the stroke area, the panel and the dock's borders side by side. The height is
    // the larger of the stroke area and the panel with its title, plus the bars. With a panel 400
    // high, a title of 24 and borders of 10, the panel needs 434, so 460 wins and the bars are
    // added to that.
    const QSize panel = m_pVocabulary->sizeHint();
    const int dock = 2 * style()->pixelMetric(QStyle::PM_DockWidgetFrameWidth) +
                     style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent);
    const int dockTitle = fontMetrics().height() + 8;
    const int chrome = menuBar()->sizeHint().height() + statusBar()->sizeHint().height();
    return {kStrokeRoom + panel.width() + dock,
            qMax(kStrokeRoom, panel.height() + dockTitle + dock) + chrome};
}

void CMainFrame::RestoreWindowState()
{
    QSettings settings = AppSettings();
    // On a first run the stored value is an empty array, which restoreGeometry refuses by
    // returning false; the default size is used then. An unreadable value takes the same way.
    if (!restoreGeometry(settings.value(kGeometryKey).toByteArray()))
        resize(DefaultSize());
    // If nothing is stored this changes nothing, and the dock stays on the right, where
    // CreateVocabularyPanel put it.
    restoreState(settings.value(kStateKey).toByteArray());
}

void CMainFrame::SaveWindowState() const
{
    QSettings settings = AppSettings();
    settings.setValue(kGeometryKey, saveGeometry());
    settings.setValue(kStateKey, saveState());
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // Without a guard the window closes unasked. A refusal leaves before anything is saved, and
    // ignoring the event keeps the window open.
    if (m_closeGuard && !m_closeGuard()) {
        event->ignore();
        return;
    }
    // Saved before the base class accepts the event, because the window deletes itself once it is
    // closed.
    SaveWindowState();
    QMainWindow::closeEvent(event);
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
    // Action() returns null for an unknown id, so these lines rely on the loop above having
    // created every command they name.
    connect(Action(ID_NOUVEAU_RESEAU), &QAction::triggered, m_pView, &CPLimoView::OnNewNetwork);
    connect(Action(ID_LANCER_APPRENTISSAGE), &QAction::triggered, m_pView, &CPLimoView::OnTrain);
    connect(Action(ID_FILE_SAVE_AS), &QAction::triggered, m_pView, &CPLimoView::OnSaveWeights);
    connect(Action(ID_CHARGER_RESEAU), &QAction::triggered, m_pView, &CPLimoView::OnLoadWeights);
    connect(Action(ID_QUITTER), &QAction::triggered, this, &CMainFrame::OnQuitter);

    // Alt+F and F10 open "Fichier" (its text carries no mnemonic marker).
    for (const QKeyCombination keys : {Qt::ALT | Qt::Key_F, QKeyCombination(Qt::Key_F10)})
        connect(new QShortcut(QKeySequence(keys), this), &QShortcut::activated, this,
                &CMainFrame::OpenFichierMenu);
}

void CMainFrame::OpenFichierMenu()
{
    menuBar()->setActiveAction(m_pFichier->menuAction());
}

void CMainFrame::CreateAccelerators()
{
    for (const CAccelerator& accel : kAccelerators) {
        QAction* action =
            AddCommand(accel.id, accel.text ? QString::fromUtf8(accel.text) : QString(),
                       accel.prompt ? QString::fromUtf8(accel.prompt) : QString());
        action->setShortcut(QKeySequence(accel.keys));
        addAction(action);  // on the window, so the keys work wherever the focus is
    }
}

void CMainFrame::CreateReseauMenu()
{
    m_pReseau = menuBar()->addMenu(kReseauText);
    m_pReseau->setToolTipsVisible(true);
    // Rows without a text keep their key but get no menu item. The others show the same action
    // object that holds the shortcut, so key and menu item cannot differ in state.
    for (const CAccelerator& accel : kAccelerators)
        if (accel.text)
            m_pReseau->addAction(Action(accel.id));
    QAction* saveTo = AddCommand(ID_DOCUMENT_SAVE_TO, QString::fromUtf8(kSaveToText),
                                 QString::fromUtf8(kSaveToPrompt));
    saveTo->setShortcut(QKeySequence(kSaveToKeys));
    addAction(saveTo);
    m_pReseau->addAction(saveTo);
}

// Adds the three teaching commands to the "Réseau" menu and keeps their enabled state in step with
// the teaching mode: start is available while it is inactive, skip and finish while it is active.
void CMainFrame::CreateTeachCommands()
{
    m_pTeach = new CTeachMode(m_pView, m_pVocabulary, [this](QString text) { ShowStatus(text); },
                              this);
    m_pReseau->addSeparator();
    QAction* start = AddCommand(ID_TEACH_START, QString::fromUtf8(kTeachText),
                                QString::fromUtf8(kTeachPrompt));
    QAction* skip = AddCommand(ID_TEACH_SKIP, QString::fromUtf8(kTeachSkipText),
                               QString::fromUtf8(kTeachSkipPrompt));
    QAction* finish = AddCommand(ID_TEACH_FINISH, QString::fromUtf8(kTeachFinishText),
                                 QString::fromUtf8(kTeachFinishPrompt));
    // A disabled action does not react to its shortcut, so Escape skips a gesture during teaching
    // and is otherwise left to the rest of the window.
    skip->setShortcut(QKeySequence(Qt::Key_Escape));
    addAction(skip);  // the key works wherever the focus is
    for (QAction* action : {start, skip, finish})
        m_pReseau->addAction(action);
    // Captures the action pointers by value, because the lambda stays connected to activeChanged
    // after this method has returned.
    auto enable = [start, skip, finish](bool active) {
        start->setEnabled(!active);
        skip->setEnabled(active);
        finish->setEnabled(active);
    };
    // The signal reports changes, so the inactive state at the start has to be set by hand.
    enable(false);
    connect(m_pTeach, &CTeachMode::activeChanged, this, enable);
    // Opens the panel even if the user had hidden it. Nothing hides it again when teaching ends.
    connect(m_pTeach, &CTeachMode::activeChanged, this, [this](bool active) {
        if (active)
            m_pDock->show();  // the panel shows the gesture to draw
    });
    connect(start, &QAction::triggered, m_pTeach, &CTeachMode::Start);
    connect(skip, &QAction::triggered, m_pTeach, &CTeachMode::Skip);
    connect(finish, &QAction::triggered, m_pTeach, &CTeachMode::Finish);
}

void CMainFrame::CreateAffichageMenu()
{
    m_pAffichage = menuBar()->addMenu(kAffichageText);
    m_pAffichage->setToolTipsVisible(true);

    // The dock owns this checkable action and keeps its tick in step with the panel's visibility,
    // also when the panel is closed by its own button. It is not made by AddCommand, so id, prompt
    // and shortcut are set here.
    QAction* gestures = m_pDock->toggleViewAction();
    gestures->setText(QString::fromUtf8(kGesturesText));
    gestures->setData(ID_VIEW_GESTURES);
    const QString prompt = QString::fromUtf8(kGesturesPrompt);
    gestures->setStatusTip(prompt.section('\n', 0, 0));
    gestures->setToolTip(prompt.section('\n', 1));
    gestures->setShortcut(QKeySequence(Qt::Key_F1));
    gestures->setShortcutContext(Qt::WindowShortcut);
    addAction(gestures);
    m_pAffichage->addAction(gestures);

    QAction* reject = AddCommand(ID_VIEW_REJECT, QString::fromUtf8(kRejectText),
                                 QString::fromUtf8(kRejectPrompt));
    reject->setCheckable(true);
    // Set before toggled is connected: OnRejectToggled would write the setting back and call
    // ShowStatus, whose label is only created later by CreateStatusBar. The view is therefore
    // given the value directly on the next line.
    reject->setChecked(RejectionSetting());
    m_pView->SetRejection(reject->isChecked());
    connect(reject, &QAction::toggled, this, &CMainFrame::OnRejectToggled);
    m_pAffichage->addAction(reject);
}

// Passes the choice to the view for the current run and stores it, so that CreateAffichageMenu
// finds it at the next start.
void CMainFrame::OnRejectToggled(bool on)
{
    m_pView->SetRejection(on);
    SetRejectionSetting(on);
    ShowStatus(
        on ? QStringLiteral("Les tracés incertains seront refusés : « ? » et rien sur le bus")
           : QStringLiteral("Chaque tracé reçoit le nom du geste le plus proche"));
}

QAction* CMainFrame::AddCommand(int id, const QString& text, const QString& prompt)
{
    auto* action = new QAction(text, this);
    action->setData(id);
    if (!prompt.isEmpty()) {
        // Text before the line break becomes the status tip, text after it the tool tip:
        // "Charge...\nOuvrir" shows "Ouvrir" as the tip. Without a line break the whole prompt
        // serves as both.
        const qsizetype tip = prompt.indexOf('\n');
        action->setStatusTip(tip < 0 ? prompt : prompt.left(tip));
        action->setToolTip(tip < 0 ? prompt : prompt.mid(tip + 1));
    }
    return action;
}

QAction* CMainFrame::Action(int id) const
{
    // The panel's action is a child of the dock, so the search below, limited to the window's
    // direct children, would miss it.
    if (m_pDock && id == ID_VIEW_GESTURES)
        return m_pDock->toggleViewAction();
    // The first match is returned, so ids must be unique among the window's actions. An action
    // without data reads as 0, which makes 0 unusable as a command id.
    for (QAction* action : findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (action->data().toInt() == id)
            return action;
    }
    return nullptr;
}

void CMainFrame::OnQuitter()
{
    // This way out does not pass through closeEvent, so the window state has to be saved here.
    SaveWindowState();
    // Queued, so the exit runs from the event loop after the menu action's handlers have returned.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}
