// The view's weight-file commands: reading and writing the network's weights, with what
// a failure leaves said in a message box and the outcome in the status bar.
#include <QFileInfo>
#include <QMessageBox>
#include <algorithm>
#include <cstdio>

#include "app/plimo_view.h"
#include "app/resource.h"

namespace {

// A relative name is resolved against the working directory at the moment of the call, so the
// messages show the place that was really tried.
QString WeightFilePath()
{
    return QFileInfo(QString::fromLatin1(kWeightFileName)).absoluteFilePath();
}

}  // namespace

void CPLimoView::OnSaveWeights()
{
    // The result can be dropped, here and in OnLoadWeights, because the function called has
    // already told the user about success or failure.
    SaveWeightsTo(QString::fromLatin1(kWeightFileName));
}

void CPLimoView::OnLoadWeights()
{
    LoadWeightsFrom(QString::fromLatin1(kWeightFileName));
}

// A file longer than the weights loads as usual; the user is told once what was left unread.
void CPLimoView::ShowIgnoredBytes(const QString& path, uint64_t ignored)
{
    // The box is created on the heap and open() returns at once. WA_DeleteOnClose frees it when
    // the user closes it, and the view is its parent in case the view goes first.
    auto* box = new QMessageBox(
        QMessageBox::Information, QString::fromLatin1(kApplicationName),
        QStringLiteral("Fichier de poids « %1 » : réseau chargé ; les %2 octets qui suivent "
                       "les %3 octets des poids ont été ignorés.")
            .arg(QFileInfo(path).fileName())
            .arg(ignored)
            .arg(m_pNetwork->m_weights.size() * 4),
        QMessageBox::Ok, this);
    box->setInformativeText(
        QStringLiteral("Chemin complet : %1").arg(QFileInfo(path).absoluteFilePath()));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// Returns the reason for a failure, or an empty string on success. `ignored` may be null and is
// written only on success, so callers set their variable to 0 first.
QString CPLimoView::ReadWeights(const QString& path, uint64_t* ignored)
{
    uint64_t extra = 0;
    try {
        // Only CWeightFileError becomes a reason; any other exception passes through to the
        // caller.
        m_pNetwork->LoadWeights(path.toLocal8Bit().toStdString(), &extra);
    } catch (const CWeightFileError& error) {
        return QString::fromLocal8Bit(error.Reason().c_str());
    }
    if (ignored)
        *ignored = extra;
    return {};
}

void CPLimoView::ReportIgnoredBytesOnStderr(const QString& path, uint64_t ignored) const
{
    // Zero means either no extra bytes or a failed load, and nothing is printed for both.
    if (ignored)
        std::fprintf(stderr,
                     "plimo: %s loaded; the %llu bytes after the %zu bytes of the weights were "
                     "ignored\n",
                     QFileInfo(path).absoluteFilePath().toLocal8Bit().constData(),
                     static_cast<unsigned long long>(ignored), m_pNetwork->m_weights.size() * 4);
}

bool CPLimoView::LoadWeightsFrom(const QString& path)
{
    uint64_t ignored = 0;
    const QString reason = ReadWeights(path, &ignored);
    if (!reason.isEmpty()) {
        // The text promises unchanged weights, so it depends on LoadWeights leaving the network
        // alone whenever it throws. For the same reason weightsChanged is emitted only after a
        // successful load.
        ShowWeightFileError(path,
                            QStringLiteral("Le réseau n'a pas été chargé. Ses poids n'ont pas "
                                           "changé."),
                            reason);
        emit statusMessage(QStringLiteral("Échec du chargement de %1").arg(
            QFileInfo(path).absoluteFilePath()));
        return false;
    }
    emit weightsChanged();
    emit statusMessage(QStringLiteral("Réseau chargé depuis %1").arg(
        QFileInfo(path).absoluteFilePath()));
    // Extra bytes don't make the load fail: the box is purely informative and the function still
    // returns true.
    if (ignored)
        ShowIgnoredBytes(path, ignored);
    return true;
}

bool CPLimoView::SaveWeightsTo(const QString& path)
{
    // What was there before decides what a failure leaves behind.
    const QFileInfo before(path);
    // QFileInfo looks at the disk lazily, so both answers are taken before SaveWeights touches it.
    // exists() follows links and is false for a dangling one, hence the isSymLink() test.
    const bool existed = before.exists() || before.isSymLink();
    const bool wasFile = before.isFile();
    try {
        m_pNetwork->SaveWeights(path.toLocal8Bit().toStdString());
    } catch (const CWeightFileError& error) {
        // Three outcomes: nothing was there, a regular file was there, or something else such as a
        // directory or a dangling link, which can't be called a previous file.
        const QString left = !existed ? QStringLiteral("Aucun fichier n'a été créé.")
                             : wasFile ? QStringLiteral("Le fichier précédent est intact.")
                                       : QStringLiteral("Ce qui s'y trouvait n'a pas été "
                                                        "modifié.");
        ShowWeightFileError(path, QStringLiteral("Le réseau n'a pas été enregistré. ") + left,
                            QString::fromLocal8Bit(error.Reason().c_str()));
        emit statusMessage(QStringLiteral("Échec de l'enregistrement dans %1").arg(
            QFileInfo(path).absoluteFilePath()));
        return false;
    }
    emit statusMessage(QStringLiteral("Réseau enregistré dans %1").arg(
        QFileInfo(path).absoluteFilePath()));
    return true;
}

bool CPLimoView::IsUntrained() const
{
    // -0.0 also counts as zero, while a single non-zero weight is enough to make the network count
    // as trained.
    return std::all_of(m_pNetwork->m_weights.begin(), m_pNetwork->m_weights.end(),
                       [](float w) { return w == 0.0f; });
}

// At start-up a missing file is the normal first run: no dialog, one line on stderr, and
// the status bar says what to do.
void CPLimoView::LoadWeightsAtStartup()
{
    uint64_t ignored = 0;
    // ReadWeights is called directly, not LoadWeightsFrom, so that start-up opens no box and emits
    // no signal; the outcome is left in m_startupStatus.
    const QString reason = ReadWeights(QString::fromLatin1(kWeightFileName), &ignored);
    ReportIgnoredBytesOnStderr(QString::fromLatin1(kWeightFileName), ignored);
    const QByteArray path = WeightFilePath().toLocal8Bit();
    if (!reason.isEmpty()) {
        // The load has already failed at this point; this only separates a file that isn't there
        // from one that couldn't be used.
        if (!QFileInfo::exists(WeightFilePath())) {
            std::fprintf(stderr,
                         "plimo: no weight file %s yet; the network starts all-zero (train it "
                         "with \"Lancer aprrentissage\", keep it with \"Enregistrer sous...\")\n",
                         path.constData());
            m_startupStatus = QStringLiteral("Réseau non entraîné : pas de fichier %1 ; ")
                                  .arg(WeightFilePath());
        } else {
            std::fprintf(stderr, "plimo: %s not loaded (%s); the network starts all-zero\n",
                         path.constData(), reason.toLocal8Bit().constData());
            // Passing both texts in one arg() call fills the markers together, so a "%2" inside
            // the path isn't mistaken for the place of the reason.
            m_startupStatus = QStringLiteral("Réseau non entraîné : %1 n'a pas été chargé (%2) ; ")
                                  .arg(WeightFilePath(), reason);
        }
    } else if (IsUntrained()) {
        // The file loaded without error but holds only zeros, so the network can't recognise more
        // than an untrained one.
        m_startupStatus =
            QStringLiteral("Réseau non entraîné : tous les poids de %1 sont à zéro ; ")
                .arg(WeightFilePath());
    }
    // Each message above ends in " ; " so that the advice can follow. After loading trained
    // weights the string stays empty and no advice is added.
    if (!m_startupStatus.isEmpty())
        m_startupStatus += UntrainedAdvice();
}

// A message box that does not block: the command returns at once and the box stays up,
// modal to the window, until the user closes it.
void CPLimoView::ShowWeightFileError(const QString& path, const QString& what,
                                     const QString& reason)
{
    // The headline carries the short file name and the reason, while the consequence and the full
    // path go into the smaller text below.
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kApplicationName),
                                QStringLiteral("Fichier de poids « %1 » : %2")
                                    .arg(QFileInfo(path).fileName(), reason),
                                QMessageBox::Ok, this);
    box->setInformativeText(QStringLiteral("%1\nChemin complet : %2")
                                .arg(what, QFileInfo(path).absoluteFilePath()));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}
