#include "stroke/stroke_features.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "stroke/reference.h"
#include "stroke/stroke_steps.h"

namespace {

constexpr double kShortestStart = 1000.0;  // a stroke of 1000-pixel segments merges segment 0
constexpr double kGone = std::numeric_limits<double>::infinity();  // a merged-away segment

// The shortest segment of a stroke, the first of equal shortest winning: a tournament tree
// over the segments named by their left point's index in the original stroke, which keeps
// their order along the stroke. Each inner node holds its subtree's winner and length;
// changing one segment's length climbs only while the winners change: O(log n).
class CShortestSegment {
public:
    explicit CShortestSegment(size_t segments)
    {
        while (m_leaves < segments)
            m_leaves *= 2;
        m_nodes.assign(2 * m_leaves, {kGone, 0});
        for (size_t i = 0; i < m_leaves; ++i)
            m_nodes[m_leaves + i].segment = static_cast<int32_t>(i);
    }

    // Sets a length before Build.
    void Init(int32_t segment, double length) { m_nodes[m_leaves + segment].length = length; }

    void Build()
    {
        for (size_t t = m_leaves - 1; t >= 1; --t)
            m_nodes[t] = Better(m_nodes[2 * t], m_nodes[2 * t + 1]);
    }

    void Update(int32_t segment, double length)
    {
        size_t t = m_leaves + segment;
        m_nodes[t].length = length;
        for (t /= 2; t >= 1; t /= 2) {
            const CNode winner = Better(m_nodes[2 * t], m_nodes[2 * t + 1]);
            if (winner.segment == m_nodes[t].segment && winner.length == m_nodes[t].length)
                break;  // nothing above changes either
            m_nodes[t] = winner;
        }
    }

    int32_t Winner() const { return m_nodes[1].segment; }
    double Length(int32_t segment) const { return m_nodes[m_leaves + segment].length; }

private:
    struct CNode {
        double length;    // kGone once merged away
        int32_t segment;  // the subtree's shortest
    };
    // `left` comes before `right` along the stroke: it wins ties.
    static const CNode& Better(const CNode& left, const CNode& right)
    {
        return right.length < left.length ? right : left;
    }

    size_t m_leaves = 1;
    std::vector<CNode> m_nodes;  // 1 = root; leaves from m_leaves on
};

// While there are more than `target` (>= 2) points: replace the two end points of the
// first of equal shortest segments (or of the first segment, when none is shorter than
// 1000) by their midpoint. Points live in a linked list until the end, when the survivors
// and the entries past m_nPoints are moved down once.
void MergeShortest(CStrokeRecord& stroke, int32_t target)
{
    using stroke_steps::Midpoint;
    using stroke_steps::SegmentLength;
    PointVector& p = stroke.m_points;
    const int32_t n = stroke.m_nPoints;
    std::vector<int32_t> next(n);
    std::vector<int32_t> prev(n);
    CShortestSegment shortest(static_cast<size_t>(n) - 1);
    for (int32_t i = 0; i < n; ++i) {
        next[i] = i + 1;  // n: no next point
        prev[i] = i - 1;  // -1: no previous point
        if (i + 1 < n)
            shortest.Init(i, SegmentLength(p[i], p[i + 1]));
    }
    shortest.Build();

    int32_t head = 0;
    int32_t count = n;
    while (count > target) {
        int32_t a = shortest.Winner();
        if (!(shortest.Length(a) < kShortestStart))
            a = head;
        const int32_t b = next[a];
        p[b] = Midpoint(p[a], p[b]);
        const int32_t before = prev[a];
        shortest.Update(a, kGone);
        prev[b] = before;
        if (before >= 0) {
            next[before] = b;
            shortest.Update(before, SegmentLength(p[before], p[b]));
        } else {
            head = b;
        }
        if (next[b] < n)
            shortest.Update(b, SegmentLength(p[b], p[next[b]]));
        --count;
    }

    int32_t kept = 0;
    for (int32_t i = head; i < n; i = next[i])
        p[kept++] = p[i];
    std::move(p.begin() + n, p.end(), p.begin() + kept);
    p.resize(p.size() - static_cast<size_t>(n - kept));
    stroke.m_nPoints = kept;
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
    if (m_nPoints > target)
        MergeShortest(*this, target);
    stroke_steps::FillFeatures(*this);
    return true;
}

void AddDistinctPoint(PointVector& points, const CPoint& p)
{
    if (points.empty() || !(points.back() == p))
        points.push_back(p);
}
