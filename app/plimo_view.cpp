#include "app/plimo_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QTabletEvent>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/drawing_surface.h"
#include "app/plimo_app.h"
#include "app/resource.h"
#include "bus/bus_agent.h"
#include "gesture/adaptation.h"
#include "gesture/gesture_model.h"
#include "gesture/gestures.h"

namespace {

constexpr int kLeftButtonFlag = 1;

CPoint ClientPoint(const QMouseEvent* event)
{
    const QPointF p = event->position();
    return {static_cast<int32_t>(std::floor(p.x())), static_cast<int32_t>(std::floor(p.y()))};
}

// A pen position (sub-pixel) rounded to the nearest integer point.
CPoint RoundedPoint(const QPointF& p)
{
    return {static_cast<int32_t>(std::lround(p.x())), static_cast<int32_t>(std::lround(p.y()))};
}

QSettings AppSettings()
{
    return QSettings(QString::fromLatin1(kSettingsKey), QString::fromLatin1(kApplicationName));
}

// "0,0123": a value for a French reader.
QString French(double value, int decimals)
{
    return QString::number(value, 'f', decimals).replace('.', ',');
}

std::unique_ptr<CNeuralNetwork> NewNetwork()
{
    return std::make_unique<CNeuralNetwork>(MakeGestureNetwork());
}

}  // namespace

QString UntrainedAdvice()
{
    return QStringLiteral("choisissez « Lancer aprrentissage » dans le menu Fichier, puis "
                          "« Enregistrer sous... » pour le garder");
}

QString ViewBusAddress()
{
    const QString host =
        AppSettings().value(kViewBusHostKey, QString::fromLatin1(kDefaultViewBusHost)).toString();
    return host + ':' + QString::number(kViewBusPort);
}

bool RejectionSetting()
{
    return AppSettings().value(kRejectKey, false).toBool();
}

void SetRejectionSetting(bool on)
{
    AppSettings().setValue(kRejectKey, on);
}

CPLimoView::CPLimoView(QWidget* parent) : CPLimoView(ViewBusAddress(), parent) {}

CPLimoView::CPLimoView(const QString& busAddress, QWidget* parent)
    : QWidget(parent), m_busAddress(busAddress)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    FitImage(size().expandedTo(sizeHint()));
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
            dc.InkLine(m_segment[0], m_segment[1]);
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
    if (m_strokeSink) {
        const PointVector points(m_points.begin(), m_points.begin() + std::max(m_nPoints, 0));
        m_nPoints = 0;
        m_strokeSink(points);
        return points.size() >= 2;
    }
    // normalization resamples the points in place: rejection gets them as they were
    const PointVector raw = m_bReject ? PointVector(m_points.begin(),
                                                    m_points.begin() + std::max(m_nPoints, 0))
                                      : PointVector();
    if (!NormalizeStroke()) {
        m_nPoints = 0;
        return false;
    }
    DrawResampledPoints();
    // classification overwrites the features: rejection gets them as they were
    const FloatVector features = m_bReject ? m_features : FloatVector();
    CRecognition recognition = RecognizeFeatures(*m_pNetwork, m_features, m_outputs);
    if (m_bReject)
        ApplyRejection(recognition, raw.data(), raw.size(), features);
    const GestureId id = recognition.id;
    const QString name = QString::fromLatin1(GestureName(id));
    {
        CDrawingSurface dc(*this, m_image);
        dc.TextInRect(recognition.rejected ? QString::fromLatin1(kRejectedText) : name,
                      kResultRect);
    }
    m_nPoints = 0;
    if (recognition.rejected) {
        // Nothing goes on the bus: no listener hears a gesture that was not recognised.
        emit statusMessage(QStringLiteral("Tracé non reconnu (le plus proche : « %1 », sortie "
                                          "%2) : rien n'est annoncé")
                               .arg(name, French(recognition.best, 2)));
        emit gestureRejected(id);
        return true;
    }
    Announce(id);
    emit statusMessage(QStringLiteral("Geste reconnu : %1").arg(name));
    emit gestureRecognized(id, name);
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

// A pen on a tablet: the tip is the left button; positions are rounded to integer points.
// Accepting the event keeps Qt from sending the same stroke again as mouse events.
void CPLimoView::tabletEvent(QTabletEvent* event)
{
    const CPoint p = RoundedPoint(event->position());
    switch (event->type()) {
    case QEvent::TabletPress:
        if (event->button() == Qt::LeftButton)
            OnLButtonDown(p);
        break;
    case QEvent::TabletMove:
        OnMouseMove((event->buttons() & Qt::LeftButton) ? kLeftButtonFlag : 0, p);
        break;
    case QEvent::TabletRelease:
        if (event->button() == Qt::LeftButton && m_bTracking)
            OnLButtonUp(p);
        break;
    default:
        QWidget::tabletEvent(event);
        return;
    }
    event->accept();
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
    FitImage(size());  // the window may have moved to a screen of another pixel ratio
    const qreal ratio = m_image.devicePixelRatio();
    const QRect r = event->rect();
    QPainter painter(this);
    painter.drawImage(QRectF(r), m_image,
                      QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio));
}

void CPLimoView::resizeEvent(QResizeEvent* event)
{
    FitImage(event->size());
    QWidget::resizeEvent(event);
}

// The image covers at least `logical` (and whatever it covered before: it never shrinks,
// so nothing drawn is lost), in the screen's device pixels.
void CPLimoView::FitImage(QSize logical)
{
    const qreal ratio = devicePixelRatioF();
    const QSize covered = m_image.isNull() ? QSize(0, 0) : m_image.deviceIndependentSize().toSize();
    const QSize wanted = covered.expandedTo(logical);
    if (!m_image.isNull() && wanted == covered && m_image.devicePixelRatio() == ratio)
        return;
    QImage grown(QSize(qCeil(wanted.width() * ratio), qCeil(wanted.height() * ratio)),
                 QImage::Format_RGB32);
    grown.setDevicePixelRatio(ratio);
    grown.fill(Qt::white);
    if (!m_image.isNull()) {
        QPainter painter(&grown);
        painter.drawImage(QPointF(0, 0), m_image);
    }
    m_image = grown;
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
    emit weightsChanged();
    emit statusMessage(QStringLiteral("Nouveau réseau : tous les poids sont à zéro, chaque "
                                      "tracé sera « up » ; ") + UntrainedAdvice());
}

CAdaptationResult CPLimoView::AdaptTo(const std::vector<CTeachingStroke>& strokes)
{
    CloseMenusAndRepaint();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const CAdaptationResult result = AdaptNetwork(*m_pNetwork, strokes);
    QApplication::restoreOverrideCursor();
    emit weightsChanged();
    return result;
}

void CPLimoView::OnTrain()
{
    CloseMenusAndRepaint();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QElapsedTimer timer;
    timer.start();
    {
        CDrawingSurface dc(*this, m_image);
        dc.SetLiveFlush(true);
        m_pNetwork->m_pfnActivation = Logistic;
        m_pNetwork->Train(dc, kMenuTraining.iterations, kMenuTraining.rate,
                          kMenuTraining.momentum);
    }
    const double seconds = double(timer.elapsed()) / 1000.0;
    QApplication::restoreOverrideCursor();
    emit weightsChanged();
    emit statusMessage(QStringLiteral("Apprentissage terminé : erreur finale sur les prototypes "
                                      "%1, en %2 s (rien n'est enregistré)")
                           .arg(French(m_pNetwork->PrototypeError(), 4), French(seconds, 1)));
}

// Training keeps the event loop busy: first take down a menu that is still open and put the
// whole window back on screen, so nothing of the menu stays painted over it.
void CPLimoView::CloseMenusAndRepaint()
{
    for (int open = 0; open < 8; ++open) {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup)
            break;
        popup->close();
    }
    // Each part of the window (menu bar, this view, the panel, the status bar) at once.
    for (QWidget* part : window()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (part->isVisible())
            part->repaint();
}
