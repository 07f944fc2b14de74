#include "app/plimo_view.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <cmath>
#include <cstdio>

#include "app/drawing_surface.h"
#include "app/plimo_app.h"
#include "app/resource.h"
#include "bus/bus_agent.h"
#include "gesture/gesture_model.h"
#include "gesture/gestures.h"

namespace {

constexpr int kLeftButtonFlag = 1;

CPoint ClientPoint(const QMouseEvent* event)
{
    const QPointF p = event->position();
    return {static_cast<int32_t>(std::floor(p.x())), static_cast<int32_t>(std::floor(p.y()))};
}

std::unique_ptr<CNeuralNetwork> NewNetwork()
{
    return std::make_unique<CNeuralNetwork>(MakeGestureNetwork());
}

QString WeightFilePath()
{
    return QFileInfo(QString::fromLatin1(kWeightFileName)).absoluteFilePath();
}

}  // namespace

QString ViewBusAddress()
{
    QSettings settings(QString::fromLatin1(kSettingsKey), QString::fromLatin1(kApplicationName));
    const QString host =
        settings.value(kViewBusHostKey, QString::fromLatin1(kDefaultViewBusHost)).toString();
    return host + ':' + QString::number(kViewBusPort);
}

CPLimoView::CPLimoView(QWidget* parent) : CPLimoView(ViewBusAddress(), parent) {}

CPLimoView::CPLimoView(const QString& busAddress, QWidget* parent)
    : QWidget(parent), m_busAddress(busAddress)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_image = QImage(size().expandedTo(sizeHint()), QImage::Format_RGB32);
    m_image.fill(Qt::white);
    m_nPoints = 0;
    m_nTargetPoints = kTargetPoints;
    m_bTracking = 0;
    m_points.resize(kStrokeBufferPoints);
    m_features.resize(kFeatureCount);
    m_outputs.resize(kGestureCount);
    m_cosines.resize(kSegmentCount);
    m_sines.resize(kSegmentCount);

    m_pNetwork = NewNetwork();
    LoadWeightsAtStartup();

    m_pAgent = std::make_unique<CBusAgent>(m_busAddress.toLocal8Bit().constData());
    m_pAgent->BindAll();
    QuitWhenToldToDie(*m_pAgent);
}

CPLimoView::~CPLimoView()
{
    m_pAgent->DestroyBus();
}

// --- pen capture -------------------------------------------------------------------------

// The widget that receives the press keeps every move and the release until the button
// comes up (Qt's implicit grab), which is the pointer capture a stroke needs.
void CPLimoView::OnLButtonDown(CPoint point)
{
    m_bTracking = 1;
    m_nPoints = 0;
    m_points.resize(kStrokeBufferPoints);
    EraseAll();
    m_segment[0] = point;
    m_points[0] = point;
    DrawPenBox(point);
    m_nPoints = 1;
}

void CPLimoView::OnMouseMove(int flags, CPoint point)
{
    if ((flags & m_bTracking) == 0)
        return;
    m_segment[1] = point;
    if (m_segment[1] != m_segment[0]) {
        {
            CDrawingSurface dc(*this, m_image);
            dc.Line(m_segment[0], m_segment[1]);
        }
        // The buffer grows with the stroke: every point is kept, however long the stroke.
        if (static_cast<size_t>(m_nPoints) >= m_points.size())
            m_points.resize(m_points.size() + kStrokeBufferPoints);
        m_points[static_cast<size_t>(m_nPoints)] = point;
        DrawPenBox(point);
        m_nPoints += 1;
    }
    m_segment[0] = m_segment[1];
}

bool CPLimoView::OnLButtonUp(CPoint)
{
    m_bTracking = 0;
    if (!NormalizeStroke()) {
        m_nPoints = 0;
        return false;
    }
    DrawResampledPoints();
    const GestureId id = RecognizeFeatures(*m_pNetwork, m_features, m_outputs).id;
    {
        CDrawingSurface dc(*this, m_image);
        dc.TextInRect(QString::fromLatin1(GestureName(id)), kResultRect);
    }
    m_nPoints = 0;
    Announce(id);
    emit gestureRecognized(id, QString::fromLatin1(GestureName(id)));
    return true;
}

void CPLimoView::DrawPenBox(CPoint p)
{
    CDrawingSurface dc(*this, m_image);
    dc.Rectangle(p.x - kPenBoxHalf, p.y - kPenBoxHalf, p.x + kPenBoxHalf, p.y + kPenBoxHalf);
}

void CPLimoView::DrawResampledPoints()
{
    CDrawingSurface dc(*this, m_image);
    const QPen previous = dc.SelectPen(QPen(QColor(255, 0, 0), kCirclePenWidth));
    for (int32_t i = 0; i < m_nPoints; ++i) {
        const CPoint p = m_points[static_cast<size_t>(i)];
        dc.Ellipse(p.x - kPenBoxHalf, p.y - kPenBoxHalf, p.x + kPenBoxHalf, p.y + kPenBoxHalf);
    }
    dc.SelectPen(previous);
}

void CPLimoView::Announce(GestureId id)
{
    std::snprintf(m_pAgent->m_message, sizeof m_pAgent->m_message, "%s%s", kGesturePrefix,
                  GestureName(id));
    m_pAgent->Send();
}

// --- Qt events ---------------------------------------------------------------------------

void CPLimoView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(ClientPoint(event));
    QWidget::mousePressEvent(event);
}

void CPLimoView::mouseMoveEvent(QMouseEvent* event)
{
    const int flags = (event->buttons() & Qt::LeftButton) ? kLeftButtonFlag : 0;
    OnMouseMove(flags, ClientPoint(event));
    QWidget::mouseMoveEvent(event);
}

void CPLimoView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (OnLButtonUp(ClientPoint(event)))
        QWidget::mouseReleaseEvent(event);
    else
        event->accept();
}

// Painting only copies the backing image: the ink stays until the next pen-down.
void CPLimoView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.drawImage(event->rect(), m_image, event->rect());
}

// The image grows with the view and keeps what is drawn; it never shrinks.
void CPLimoView::resizeEvent(QResizeEvent* event)
{
    const QSize needed = m_image.size().expandedTo(event->size());
    if (needed != m_image.size()) {
        QImage grown(needed, QImage::Format_RGB32);
        grown.fill(Qt::white);
        QPainter painter(&grown);
        painter.drawImage(QPoint(0, 0), m_image);
        painter.end();
        m_image = grown;
    }
    QWidget::resizeEvent(event);
}

// "Invalidate with erasing": the whole client area goes back to white.
void CPLimoView::EraseAll()
{
    m_image.fill(Qt::white);
    update();
}

void CPLimoView::OnInitialUpdate()
{
    EraseAll();
}

// --- commands ----------------------------------------------------------------------------

void CPLimoView::OnNewNetwork()
{
    m_pNetwork = NewNetwork();
}

void CPLimoView::OnTrain()
{
    CDrawingSurface dc(*this, m_image);
    dc.SetLiveFlush(true);
    m_pNetwork->m_pfnActivation = Logistic;
    m_pNetwork->Train(dc, kMenuTraining.iterations, kMenuTraining.rate, kMenuTraining.momentum);
}

void CPLimoView::OnSaveWeights()
{
    try {
        m_pNetwork->SaveWeights(kWeightFileName);
    } catch (const CWeightFileError& error) {
        ShowWeightFileError(QStringLiteral("Le réseau n'a pas été enregistré. "
                                           "Le fichier précédent est intact."),
                            error);
    }
}

void CPLimoView::OnLoadWeights()
{
    uint64_t ignored = 0;
    try {
        m_pNetwork->LoadWeights(kWeightFileName, &ignored);
    } catch (const CWeightFileError& error) {
        ShowWeightFileError(QStringLiteral("Le réseau n'a pas été chargé. "
                                           "Ses poids n'ont pas changé."),
                            error);
        return;
    }
    if (ignored)
        ShowIgnoredBytes(ignored);
}

// A file longer than the weights loads as usual; the user is told once what was left unread.
void CPLimoView::ShowIgnoredBytes(uint64_t ignored)
{
    auto* box = new QMessageBox(
        QMessageBox::Information, QString::fromLatin1(kApplicationName),
        QStringLiteral("Fichier de poids « %1 » : réseau chargé ; les %2 octets qui suivent "
                       "les %3 octets des poids ont été ignorés.")
            .arg(QString::fromLatin1(kWeightFileName))
            .arg(ignored)
            .arg(m_pNetwork->m_weights.size() * 4),
        QMessageBox::Ok, this);
    box->setInformativeText(QStringLiteral("Chemin complet : %1").arg(WeightFilePath()));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// At start-up a missing file is the normal first run: no dialog, one line on stderr.
void CPLimoView::LoadWeightsAtStartup()
{
    uint64_t ignored = 0;
    try {
        m_pNetwork->LoadWeights(kWeightFileName, &ignored);
        if (ignored)
            std::fprintf(stderr,
                         "plimo: %s loaded; the %llu bytes after the %zu bytes of the weights "
                         "were ignored\n",
                         WeightFilePath().toLocal8Bit().constData(),
                         static_cast<unsigned long long>(ignored),
                         m_pNetwork->m_weights.size() * 4);
    } catch (const CWeightFileError& error) {
        const QByteArray path = WeightFilePath().toLocal8Bit();
        if (!QFileInfo::exists(WeightFilePath()))
            std::fprintf(stderr,
                         "plimo: no weight file %s yet; the network starts all-zero (train it "
                         "with \"Lancer aprrentissage\", keep it with \"Enregistrer sous...\")\n",
                         path.constData());
        else
            std::fprintf(stderr, "plimo: %s not loaded (%s); the network starts all-zero\n",
                         path.constData(), error.Reason().c_str());
    }
}

// A message box that does not block: the command returns at once and the box stays up,
// modal to the window, until the user closes it.
void CPLimoView::ShowWeightFileError(const QString& what, const CWeightFileError& error)
{
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kApplicationName),
                                QStringLiteral("Fichier de poids « %1 » : %2")
                                    .arg(QString::fromLatin1(kWeightFileName),
                                         QString::fromLocal8Bit(error.Reason().c_str())),
                                QMessageBox::Ok, this);
    box->setInformativeText(QStringLiteral("%1\nChemin complet : %2")
                                .arg(what, WeightFilePath()));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}
