// Teach mode in the window: the panel shows each gesture in turn, the strokes drawn go to
// the adaptation instead of the bus, are kept in teach.tsv, and the network adapts.
#include <QAction>
#include <QDockWidget>
#include <QFile>
#include <QSignalSpy>

#include "app/plimo_view.h"
#include "app/resource.h"
#include "app/teach_mode.h"
#include "app/tests/app_test_support.h"
#include "app/vocabulary_panel.h"
#include "gesture/gestures.h"

namespace {

class TeachModeTest : public CFrameTest {};

TEST_F(TeachModeTest, ShowsEachGestureKeepsTheStrokesAndAdapts)
{
    MakeFrame(190);
    CTeachMode* teach = m_frame->Teach();
    EXPECT_FALSE(m_frame->Action(ID_TEACH_SKIP)->isEnabled());
    EXPECT_FALSE(m_frame->Action(ID_TEACH_FINISH)->isEnabled());
    m_frame->VocabularyDock()->hide();

    Run(ID_TEACH_START);
    EXPECT_TRUE(teach->Active());
    EXPECT_TRUE(m_frame->VocabularyDock()->isVisible());
    EXPECT_FALSE(m_frame->Action(ID_TEACH_START)->isEnabled());
    EXPECT_EQ(m_frame->Vocabulary()->Highlighted(), 0);
    EXPECT_TRUE(m_frame->StatusText().contains(QStringLiteral("« up » (1 sur 3)")))
        << m_frame->StatusText().toStdString();

    // three strokes of "up" (nothing named, nothing announced), then "down" is shown
    QSignalSpy named(View(), &CPLimoView::gestureRecognized);
    for (int i = 0; i < kTeachStrokesPerGesture; ++i)
        DrawStroke(View(), PrototypeStroke(0, {100 + 10 * i, 200}, 8.0));
    EXPECT_TRUE(named.isEmpty());
    EXPECT_EQ(teach->Gesture(), 1);
    EXPECT_EQ(m_frame->Vocabulary()->Highlighted(), 1);

    // a tap teaches nothing; one stroke of "down", then skip the rest of "down"
    DrawStroke(View(), {{50, 50}});
    EXPECT_EQ(teach->StrokesOfGesture(), 0);
    DrawStroke(View(), PrototypeStroke(1, {100, 20}, 8.0));
    EXPECT_EQ(teach->StrokesOfGesture(), 1);
    Run(ID_TEACH_SKIP);
    EXPECT_EQ(teach->Gesture(), 2);
    EXPECT_TRUE(m_frame->StatusText().contains(
        QStringLiteral("« %1 »").arg(QString::fromLatin1(GestureName(2)))));

    QSignalSpy changed(View(), &CPLimoView::weightsChanged);
    Run(ID_TEACH_FINISH);
    EXPECT_FALSE(teach->Active());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m_frame->Vocabulary()->Highlighted(), -1);
    EXPECT_TRUE(m_frame->Action(ID_TEACH_START)->isEnabled());
    EXPECT_TRUE(m_frame->StatusText().contains(QStringLiteral("adapté à vos 4 tracés")))
        << m_frame->StatusText().toStdString();
    EXPECT_TRUE(m_frame->StatusText().contains(QStringLiteral("4 après")))
        << m_frame->StatusText().toStdString();
    EXPECT_TRUE(m_frame->StatusText().contains(QStringLiteral("teach.tsv")));
    EXPECT_FALSE(View()->IsUntrained());

    // the strokes are kept as a stroke table; a second session appends to it
    const QList<QByteArray> lines = ReadFile(kTeachFileName).split('\n');
    ASSERT_EQ(lines.size(), 6);  // header, 4 strokes, the final newline's empty part
    EXPECT_EQ(lines[0], "expected\tpoints");
    EXPECT_TRUE(lines[1].startsWith("up\t100,200 100,192 "));
    EXPECT_TRUE(lines[4].startsWith("down\t100,20 100,28 "));

    // back to naming strokes as usual, with the adapted network
    EXPECT_EQ(Recognise(PrototypeStroke(0, {150, 250}, 8.0)), QStringLiteral("up"));

    // a second session adds its strokes to the same table
    Run(ID_TEACH_START);
    DrawStroke(View(), PrototypeStroke(0, {120, 220}, 8.0));
    Run(ID_TEACH_FINISH);
    const QList<QByteArray> again = ReadFile(kTeachFileName).split('\n');
    ASSERT_EQ(again.size(), 7);
    EXPECT_EQ(again.mid(0, 5), lines.mid(0, 5));
    EXPECT_TRUE(again[5].startsWith("up\t120,220 "));
}

TEST_F(TeachModeTest, SkippingEveryGestureChangesNothing)
{
    MakeFrame(191);
    const FloatVector before = View()->Network().m_weights;
    Run(ID_TEACH_START);
    for (int i = 0; i < kGestureCount; ++i)
        Run(ID_TEACH_SKIP);
    EXPECT_FALSE(m_frame->Teach()->Active());
    EXPECT_EQ(View()->Network().m_weights, before);
    EXPECT_TRUE(m_frame->StatusText().contains(QStringLiteral("sans tracé")));
    EXPECT_FALSE(QFile::exists(kTeachFileName));
}

}  // namespace
