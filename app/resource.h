// Resource identifiers, command ids and the window's French texts.
#pragma once

#include <QString>

constexpr int ID_FICHIER_POPUP = 106;    // the menu bar's one drop-down button, "Fichier"

// Menu commands.
constexpr int ID_NOUVEAU_RESEAU = 32773;
constexpr int ID_LANCER_APPRENTISSAGE = 32774;
constexpr int ID_FILE_SAVE_AS = 57604;   // "Enregistrer sous...": saves the weights
constexpr int ID_CHARGER_RESEAU = 32777;
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_QUITTER = 32776;

// Commands beyond the "Fichier" popup: the document's save under a name of the user's, the
// gesture panel and rejection of uncertain strokes.
constexpr int ID_DOCUMENT_SAVE_TO = 32782;
constexpr int ID_VIEW_GESTURES = 32780;
constexpr int ID_VIEW_REJECT = 32781;
// Teach mode: start it, skip the gesture shown, adapt now.
constexpr int ID_TEACH_START = 32783;
constexpr int ID_TEACH_SKIP = 32784;
constexpr int ID_TEACH_FINISH = 32785;

// The document commands (also in the "Réseau" popup), exit and the edit commands.
constexpr int ID_FILE_NEW = 57600;
constexpr int ID_FILE_OPEN = 57601;
constexpr int ID_FILE_SAVE = 57603;
constexpr int ID_APP_EXIT = 57665;
constexpr int ID_EDIT_UNDO = 57643;
constexpr int ID_EDIT_CUT = 57635;
constexpr int ID_EDIT_COPY = 57634;
constexpr int ID_EDIT_PASTE = 57637;

// The document template string: window title, document name, new-file name, filter name,
// filter extension, file type id, file type name.
inline const char kDocTemplateString[] = "pLimo\n\nPLimo\n\n\nPLimo.Document\nPLimo Document";

// Where the toolkit keeps the application's settings.
inline const char kSettingsKey[] = "Local AppWizard-Generated Applications";
inline const char kApplicationName[] = "pLimo";

// Window texts.
inline const QString kFichierText = QStringLiteral("Fichier");
inline const QString kReseauText = QStringLiteral("&Réseau");
inline const QString kAffichageText = QStringLiteral("&Affichage");
inline const QString kAboutCaption = QStringLiteral("A propos de pLimo");
inline const QString kAboutVersion = QStringLiteral("pLimo version 1.0");
inline const QString kAboutSecondLine = QStringLiteral("Reconnaissance de gestes");

// The n-th field ('\n'-separated) of the document template string.
QString DocTemplateField(int index);
