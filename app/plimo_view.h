// CPLimoView: the recognition view. It owns the network and the view's bus agent, records
// one pen stroke from pen-down to pen-up while drawing it, and on pen-up resamples the
// stroke, classifies it, writes the gesture's name and announces it on the bus. It also
// carries out the menu commands that act on the network.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "gesture/gestures.h"
#include "net/neural_network.h"
#include "stroke/stroke_features.h"

class CBusAgent;
struct CAdaptationResult;
struct CTeachingStroke;
class CWeightFileError;
class QTabletEvent;

// The view's constants.
constexpr int kStrokeBufferPoints = 1000;  // initial size of the stroke buffer
constexpr int kPenBoxHalf = 2;             // pen feedback boxes and circles: p +- 2
constexpr int kCirclePenWidth = 3;         // the red pen marking resampled points
constexpr int kViewBusPort = 2010;
inline const char kWeightFileName[] = "test.dat";
inline const char kViewBusHostKey[] = "bus/viewHost";
inline const char kDefaultViewBusHost[] = "127.255.255.255";
inline const char kRejectKey[] = "recognition/reject";  // setting: reject uncertain strokes
inline const char kRejectedText[] = "?";                // written for a rejected stroke
// Where the gesture's name is written: left 20, top 20, right 200, bottom 50.
inline const QRect kResultRect(20, 20, 180, 30);

// "<host>:2010", with the host read from the application's settings (key bus/viewHost).
QString ViewBusAddress();
// Whether the settings ask for uncertain strokes to be rejected (key recognition/reject,
// off when absent).
bool RejectionSetting();
void SetRejectionSetting(bool on);
// What to do about an untrained network, for the status bar.
QString UntrainedAdvice();

class CPLimoView : public QWidget, public CStrokeRecord {
    Q_OBJECT
public:
    // Builds the 32-32-29 network, loads "test.dat" from the working directory (a missing
    // or bad file leaves the all-zero network and one line on stderr), and joins the bus at
    // `busAddress` (ViewBusAddress() by default) subscribed to every message.
    explicit CPLimoView(QWidget* parent = nullptr);
    CPLimoView(const QString& busAddress, QWidget* parent = nullptr);
    ~CPLimoView() override;

    const CNeuralNetwork& Network() const { return *m_pNetwork; }
    // Everything drawn on the view, in device pixels (devicePixelRatio() of the screen).
    const QImage& Image() const { return m_image; }
    QString BusAddress() const { return m_busAddress; }
    QSize sizeHint() const override { return {240, 296}; }
    // Room for the result and a small stroke, however narrow the window.
    QSize minimumSizeHint() const override { return {220, 160}; }

    // With rejection on, a stroke the network is not sure of (or too small to carry a
    // direction) is shown as "?" and announced nowhere. Off: every stroke is named.
    void SetRejection(bool on) { m_bReject = on; }
    bool Rejection() const { return m_bReject; }

    // Whether every weight is zero: the network has been neither trained nor loaded.
    bool IsUntrained() const;
    // What the start-up load left to tell the user, for the status bar.
    QString StartupStatus() const { return m_startupStatus; }

    // Reads the weights of `path` (all of them, or on failure none) and returns the reason
    // of a failure, empty on success; `ignored` (if given) gets the bytes past the weights
    // that a longer file left unread. Shows nothing.
    QString ReadWeights(const QString& path, uint64_t* ignored = nullptr);
    // One line on stderr when `ignored` bytes of `path` were left unread (none: nothing).
    void ReportIgnoredBytesOnStderr(const QString& path, uint64_t ignored) const;
    // Reads `path` like "charger un reseau": a failure is shown in a message box, success
    // in the status bar. Returns whether the weights were read.
    bool LoadWeightsFrom(const QString& path);
    // Writes the weights to `path`, replacing the file only once the new one is complete;
    // a failure is shown in a message box, success in the status bar.
    bool SaveWeightsTo(const QString& path);

    // While a sink is set (teach mode), a finished stroke's points go to it instead of being
    // named and announced; an empty function ends that.
    void SetStrokeSink(std::function<void(const PointVector&)> sink) { m_strokeSink = sink; }
    // Adapts the network to one person's strokes (gesture/adaptation.h) and says so in the
    // status bar; the weights are not saved.
    CAdaptationResult AdaptTo(const std::vector<CTeachingStroke>& strokes);

    // Pen handlers, in client coordinates; flags bit 0 is the left button.
    void OnLButtonDown(CPoint point);
    void OnMouseMove(int flags, CPoint point);
    // Returns false when the stroke was rejected (fewer than two points).
    bool OnLButtonUp(CPoint point);

public slots:
    // A fresh all-zero network replaces the current one.
    void OnNewNetwork();
    // Random weights, then 7000 training steps with the error chart drawn live on the view.
    void OnTrain();
    // Writes the weights to "test.dat"; a failure is shown in a message box.
    void OnSaveWeights();
    // Reads the weights from "test.dat"; a failure is shown and changes no weight.
    void OnLoadWeights();
    // What a new or opened document does to its view: erase everything drawn.
    void OnInitialUpdate();

signals:
    // Emitted after a stroke has been named on screen and announced on the bus.
    void gestureRecognized(int id, const QString& name);
    // Emitted when rejection is on and a stroke was shown as not recognised; `nearest` is
    // the gesture the network leaned to.
    void gestureRejected(int nearest);
    // A message for the status bar, after a command or a stroke.
    void statusMessage(const QString& text);
    // The network's weights were replaced: a new network, a training run or a load.
    void weightsChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void LoadWeightsAtStartup();
    void ShowWeightFileError(const QString& path, const QString& what, const QString& reason);
    void ShowIgnoredBytes(const QString& path, uint64_t ignored);
    void FitImage(QSize logical);
    void CloseMenusAndRepaint();
    void EraseAll();
    void DrawPenBox(CPoint point);
    void DrawResampledPoints();
    void Announce(GestureId id);

    std::unique_ptr<CNeuralNetwork> m_pNetwork;  // the recogniser
    std::unique_ptr<CBusAgent> m_pAgent;         // the view's bus agent
    CPoint m_segment[2];                          // previous, then current pen position
    int m_bTracking = 0;                          // 1 while the pen is down
    FloatVector m_outputs = FloatVector(kGestureCount);  // network output
    QString m_busAddress;
    QImage m_image;                               // everything drawn on the view
    bool m_bReject = false;                       // reject uncertain strokes
    QString m_startupStatus;
    std::function<void(const PointVector&)> m_strokeSink;  // teach mode's, or empty
};
