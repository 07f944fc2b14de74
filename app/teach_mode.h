// CTeachMode: teaching the network the user's hand. The gesture panel shows one gesture
// at a time; the user draws it kTeachStrokesPerGesture times and the next one follows (a
// gesture can be skipped). After the last gesture, or when the user says so, the network
// adapts to the strokes drawn (gesture/adaptation.h) and the status bar tells how it names
// them before and after; "Enregistrer sous..." saves the weights as usual. Every stroke
// drawn is also appended to the stroke table kTeachFileName in the working directory,
// beside "test.dat" (columns `expected` and `points`), so that a later adaptation can use
// them again (plimo-cli adapt --strokes teach.tsv).
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "gesture/adaptation.h"

class CPLimoView;
class CVocabularyPanel;

constexpr int kTeachStrokesPerGesture = 3;
inline const char kTeachFileName[] = "teach.tsv";

class CTeachMode : public QObject {
    Q_OBJECT
public:
    // `status` shows a line in the status bar.
    CTeachMode(CPLimoView* view, CVocabularyPanel* panel, std::function<void(QString)> status,
               QObject* parent = nullptr);

    bool Active() const { return m_gesture >= 0; }
    GestureId Gesture() const { return m_gesture; }   // the gesture to draw, -1 when off
    int StrokesOfGesture() const { return m_drawn; }  // strokes drawn of it so far
    const std::vector<CTeachingStroke>& Strokes() const { return m_strokes; }

public slots:
    // Starts from the first gesture with no strokes; strokes go to the teach mode, not the bus.
    void Start();
    // Goes on to the next gesture (after the last one: Finish).
    void Skip();
    // Ends the teach mode; adapts the network to the strokes drawn, if any.
    void Finish();

signals:
    // Teach mode started or ended.
    void activeChanged(bool active);

private:
    void OnStroke(const PointVector& points);
    void ShowGesture(GestureId id);
    // Appends `stroke` to kTeachFileName; returns the reason of a failure, empty on success.
    QString Keep(const CTeachingStroke& stroke) const;

    CPLimoView* m_pView;
    CVocabularyPanel* m_pPanel;
    std::function<void(QString)> m_status;
    GestureId m_gesture = -1;
    int m_drawn = 0;
    std::vector<CTeachingStroke> m_strokes;
    QString m_keepError;  // the first failure to keep a stroke, for the final message
};
