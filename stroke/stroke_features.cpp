#include "stroke/stroke_features.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "stroke/reference.h"
#include "stroke/stroke_steps.h"

namespace {

constexpr double kShortestStart = 1000.0;  // a stroke of 1000-pixel segments merges segment 0
constexpr double kGone = std::numeric_limits<double>::infinity();  // a merged-away segment
// Up to this many points the merges scan a dense array of the lengths: for the tens to
// hundreds of points of a pen stroke one scan costs less than the tree's climbs. Longer
// strokes are merged with the tree down to this many points, then by scanning.
constexpr int32_t kDenseMergePoints = 256;

// The shortest segment of a stroke, the first of equal shortest winning: a tournament tree
// over the segments named by their left point's index in the original stroke, which keeps
// their order along the stroke. Leaves are the segments' lengths (kGone once merged away);
// each inner node holds its subtree's winner. Changing one segment's length climbs only while
// the winners change: O(log n). The tree also finds the live segments either side of one, so
// the stroke needs no linked list: a point is live while the segment it starts is, and the
// last point always is. Memory: 8 bytes per segment and at most 8 per segment of tree.
class CShortestSegment {
public:
    explicit CShortestSegment(size_t segments) : m_lengths(segments, kGone)
    {
        while (m_leaves < segments)
            m_leaves *= 2;
        m_winners.assign(m_leaves, 0);  // 1 = root ... m_leaves - 1; 0 unused
    }

    // Sets a length before Build.
    void Init(int32_t segment, double length) { m_lengths[segment] = length; }

    void Build()
    {
        for (size_t t = m_leaves - 1; t >= 1; --t)
            m_winners[t] = Better(Winner(2 * t), Winner(2 * t + 1));
    }

    void Update(int32_t segment, double length)
    {
        m_lengths[segment] = length;
        for (size_t t = (m_leaves + segment) / 2; t >= 1; t /= 2) {
            const int32_t winner = Better(Winner(2 * t), Winner(2 * t + 1));
            if (winner == m_winners[t] && winner != segment)
                break;  // same winner, same length: nothing above changes either
            m_winners[t] = winner;
        }
    }

    int32_t Winner() const { return Winner(1); }
    double Length(int32_t segment) const
    {
        return static_cast<size_t>(segment) < m_lengths.size() ? m_lengths[segment] : kGone;
    }

    // The first live segment after `segment`, or -1.
    int32_t NextLive(int32_t segment) const
    {
        for (size_t t = m_leaves + segment; t > 1; t /= 2)
            if (t % 2 == 0 && Live(t + 1))
                return Descend(t + 1, true);
        return -1;
    }

    // The last live segment before `segment`, or -1.
    int32_t PreviousLive(int32_t segment) const
    {
        for (size_t t = m_leaves + segment; t > 1; t /= 2)
            if (t % 2 == 1 && Live(t - 1))
                return Descend(t - 1, false);
        return -1;
    }

private:
    // Node t's winner: an inner node's entry, or the segment of a leaf (padding leaves name
    // segments past the end, which count as gone).
    int32_t Winner(size_t t) const
    {
        return t >= m_leaves ? static_cast<int32_t>(t - m_leaves) : m_winners[t];
    }
    bool Live(size_t t) const { return Length(Winner(t)) != kGone; }
    // `left` comes before `right` along the stroke: it wins ties.
    int32_t Better(int32_t left, int32_t right) const
    {
        return Length(right) < Length(left) ? right : left;
    }
    // The first (or last) live segment under node t, which has one.
    int32_t Descend(size_t t, bool first) const
    {
        while (t < m_leaves)
            t = first ? (Live(2 * t) ? 2 * t : 2 * t + 1) : (Live(2 * t + 1) ? 2 * t + 1 : 2 * t);
        return static_cast<int32_t>(t - m_leaves);
    }

    size_t m_leaves = 1;
    std::vector<double> m_lengths;   // per segment
    std::vector<int32_t> m_winners;  // per inner node
};

// While there are more than `target` (>= 2) points: replace the two end points of the
// first of equal shortest segments (or of the first segment, when none is shorter than
// 1000) by their midpoint. Merged-away points stay in place until the end, when the
// survivors and the entries past m_nPoints are moved down once.
void MergeShortest(CStrokeRecord& stroke, int32_t target)
{
    using stroke_steps::Midpoint;
    using stroke_steps::SegmentLength;
    PointVector& p = stroke.m_points;
    const int32_t n = stroke.m_nPoints;
    const int32_t last = n - 1;  // never merged away
    CShortestSegment shortest(static_cast<size_t>(n) - 1);
    for (int32_t i = 0; i + 1 < n; ++i)
        shortest.Init(i, SegmentLength(p[i], p[i + 1]));
    shortest.Build();
    // The live point after live point `i`.
    auto next = [&](int32_t i) {
        const int32_t s = shortest.NextLive(i);
        return s < 0 ? last : s;
    };

    int32_t head = 0;
    int32_t count = n;
    while (count > target) {
        int32_t a = shortest.Winner();
        if (!(shortest.Length(a) < kShortestStart))
            a = head;
        const int32_t b = next(a);
        p[b] = Midpoint(p[a], p[b]);
        const int32_t before = shortest.PreviousLive(a);
        shortest.Update(a, kGone);
        if (before >= 0)
            shortest.Update(before, SegmentLength(p[before], p[b]));
        else
            head = b;
        if (b != last)
            shortest.Update(b, SegmentLength(p[b], p[next(b)]));
        --count;
    }

    int32_t kept = 0;
    for (int32_t i = head; i != last; i = next(i))
        p[kept++] = p[i];
    p[kept++] = p[last];
    std::move(p.begin() + n, p.end(), p.begin() + kept);
    p.resize(p.size() - static_cast<size_t>(n - kept));
    stroke.m_nPoints = kept;
}

// The shortest of lengths[0 ... count): four independent minima, so that the scan is not one
// chain of dependent comparisons. Lengths are never NaN, so the order of the minima does not
// change the result.
double Shortest(const double* lengths, int32_t count)
{
    double m0 = kGone, m1 = kGone, m2 = kGone, m3 = kGone;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        m0 = lengths[i] < m0 ? lengths[i] : m0;
        m1 = lengths[i + 1] < m1 ? lengths[i + 1] : m1;
        m2 = lengths[i + 2] < m2 ? lengths[i + 2] : m2;
        m3 = lengths[i + 3] < m3 ? lengths[i + 3] : m3;
    }
    for (; i < count; ++i)
        m0 = lengths[i] < m0 ? lengths[i] : m0;
    return std::min(std::min(m0, m1), std::min(m2, m3));
}

// MergeShortest for at most kDenseMergePoints points: the lengths are kept in a dense array
// beside the points; the first of equal shortest is the first segment as short as the
// shortest (the first segment when none is shorter than 1000), and each removal moves the
// later points and lengths down by one. Only the two segments beside the new midpoint change
// length.
void MergeShortestDense(CStrokeRecord& stroke, int32_t target)
{
    using stroke_steps::Midpoint;
    using stroke_steps::SegmentLength;
    PointVector& p = stroke.m_points;
    const int32_t n = stroke.m_nPoints;
    double lengths[kDenseMergePoints - 1];
    for (int32_t i = 0; i + 1 < n; ++i)
        lengths[i] = SegmentLength(p[i], p[i + 1]);

    CPoint* const points = p.data();
    int32_t count = n;
    while (count > target) {
        const int32_t segments = count - 1;
        const double shortest = Shortest(lengths, segments);
        int32_t a = 0;
        if (shortest < kShortestStart) {
            while (lengths[a] != shortest)
                ++a;
        }
        points[a + 1] = Midpoint(points[a], points[a + 1]);
        std::copy(points + a + 1, points + count, points + a);
        std::copy(lengths + a + 1, lengths + segments, lengths + a);
        --count;
        if (a > 0)  // the segment ending at the midpoint
            lengths[a - 1] = SegmentLength(points[a - 1], points[a]);
        if (a + 1 < count)  // the segment starting at it
            lengths[a] = SegmentLength(points[a], points[a + 1]);
    }

    std::move(p.begin() + n, p.end(), p.begin() + count);
    p.resize(p.size() - static_cast<size_t>(n - count));
    stroke.m_nPoints = count;
}

}  // namespace

bool CStrokeRecord::NormalizeStroke()
{
    if (m_nPoints < 2)
        return false;
    const int32_t target = m_nTargetPoints;
    if (target < 2 || m_points.size() < static_cast<size_t>(m_nPoints))
        return reference::NormalizeStroke(*this);  // outside what the fast merge handles

    stroke_steps::SplitLongest(*this, target);
    if (m_nPoints > kDenseMergePoints && target < m_nPoints)
        MergeShortest(*this, std::max(target, kDenseMergePoints));
    if (m_nPoints > target)
        MergeShortestDense(*this, target);
    stroke_steps::FillFeatures(*this);
    return true;
}

void AddDistinctPoint(PointVector& points, const CPoint& p)
{
    if (points.empty() || !(points.back() == p))
        points.push_back(p);
}
