/*
 * Runs a lesson in which the user draws gesture after gesture, then adapts the network to the
 * strokes. Start routes the view's strokes to OnStroke, which stores each in memory and in a file
 * and, once a gesture has enough of them, moves on through Skip; after the last gesture Skip calls
 * Finish. m_gesture carries the state: at -1 the mode is off, and OnStroke, Skip and Finish return
 * at once.
 */
#include "app/teach_mode.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "app/plimo_view.h"
#include "app/vocabulary_panel.h"

CTeachMode::CTeachMode(CPLimoView* view, CVocabularyPanel* panel,
                       std::function<void(QString)> status, QObject* parent)
    : QObject(parent), m_pView(view), m_pPanel(panel), m_status(std::move(status))
{
}

void CTeachMode::Start()
{
    m_strokes.clear();
    m_keepError.clear();
    m_pView->SetStrokeSink([this](const PointVector& points) { OnStroke(points); });
    emit activeChanged(true);
    ShowGesture(0);
}

void CTeachMode::ShowGesture(GestureId id)
{
    m_gesture = id;
    m_drawn = 0;
    m_pPanel->Highlight(id);
    m_status(QStringLiteral("Apprentissage de votre écriture : dessinez « %1 » (%2 sur %3) ; "
                            "Échap passe ce geste")
                 .arg(QString::fromLatin1(GestureName(id)))
                 .arg(m_drawn + 1)
                 .arg(kTeachStrokesPerGesture));
}

void CTeachMode::OnStroke(const PointVector& points)
{
    if (!Active() || points.size() < 2)
        return;  // a tap teaches nothing
    const CTeachingStroke stroke{m_gesture, points};
    m_strokes.push_back(stroke);
    const QString failure = Keep(stroke);
    // Only the first failure is remembered. Later strokes are still tried, and one that could not
    // be written still counts for the adaptation.
    if (m_keepError.isEmpty())
        m_keepError = failure;
    // With three strokes per gesture, the first two prompt for 2 and 3 of 3; the third falls
    // through to Skip.
    if (++m_drawn < kTeachStrokesPerGesture) {
        m_status(QStringLiteral("Apprentissage de votre écriture : dessinez « %1 » (%2 sur %3) ; "
                                "Échap passe ce geste")
                     .arg(QString::fromLatin1(GestureName(m_gesture)))
                     .arg(m_drawn + 1)
                     .arg(kTeachStrokesPerGesture));
        return;
    }
    Skip();
}

// Strokes already drawn stay in m_strokes, so skipping after one of three still teaches that one.
void CTeachMode::Skip()
{
    if (!Active())
        return;
    if (m_gesture + 1 < kGestureCount)
        ShowGesture(m_gesture + 1);
    else
        Finish();
}

void CTeachMode::Finish()
{
    if (!Active())
        return;
    // Reset first, so that slots of activeChanged see Active() false and a second Finish returns
    // at once.
    m_gesture = -1;
    m_pView->SetStrokeSink({});
    m_pPanel->ShowAll();
    emit activeChanged(false);
    if (m_strokes.empty()) {
        m_status(QStringLiteral("Apprentissage terminé sans tracé : le réseau n'a pas changé"));
        return;
    }
    const CAdaptationResult r = m_pView->AdaptTo(m_strokes);
    QString text = QStringLiteral(
                       "Réseau adapté à vos %1 tracés : %2 reconnus avant, %3 après ; "
                       "« Enregistrer sous... » le garde")
                       .arg(r.strokes)
                       .arg(r.namedBefore)
                       .arg(r.namedAfter);
    text +=
        m_keepError.isEmpty()
            ? QStringLiteral(" (tracés gardés dans %1)").arg(QString::fromLatin1(kTeachFileName))
            : QStringLiteral(" (tracés non gardés : %1)").arg(m_keepError);
    m_status(text);
}

QString CTeachMode::Keep(const CTeachingStroke& stroke) const
{
    QFile file(QString::fromLatin1(kTeachFileName));
    const QFileInfo info(file);
    if (info.exists() && !info.isFile())  // never append to a FIFO, a device or a folder
        return QStringLiteral("%1 n'est pas un fichier ordinaire").arg(file.fileName());
    // Must be asked before open, which creates a missing file; only a new or empty file gets the
    // header row.
    const bool fresh = !info.exists() || info.size() == 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return QStringLiteral("%1 : %2").arg(file.fileName(), file.errorString());
    QByteArray line;
    if (fresh)
        line += "expected\tpoints\n";
    line += GestureName(stroke.gesture);
    line += '\t';
    // Points are x,y pairs split by spaces: {50, 200} and {250, 200} give "50,200 250,200".
    for (size_t i = 0; i < stroke.points.size(); ++i) {
        if (i)
            line += ' ';
        line +=
            QByteArray::number(stroke.points[i].x) + ',' + QByteArray::number(stroke.points[i].y);
    }
    line += '\n';
    // The flush brings out errors, such as a full disk, that buffering could hide until the file
    // closes.
    if (file.write(line) != line.size() || !file.flush())
        return QStringLiteral("%1 : %2").arg(file.fileName(), file.errorString());
    return {};
}
