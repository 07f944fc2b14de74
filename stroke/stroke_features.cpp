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
// their order along the stroke. Changing one segment's length costs O(log n).
class CShortestSegment {
public:
    explicit CShortestSegment(size_t segments)
    {
        while (m_leaves < segments)
            m_leaves *= 2;
        m_length.assign(m_leaves, kGone);
        m_winner.assign(m_leaves, 0);
    }

    // Sets a length before Build.
    void Init(int32_t segment, double length) { m_length[segment] = length; }

    void Build()
    {
        for (size_t t = m_leaves - 1; t >= 1; --t)
            m_winner[t] = Better(Child(2 * t), Child(2 * t + 1));
    }

    void Update(int32_t segment, double length)
    {
        m_length[segment] = length;
        for (size_t t = (m_leaves + segment) / 2; t >= 1; t /= 2)
            m_winner[t] = Better(Child(2 * t), Child(2 * t + 1));
    }

    int32_t Winner() const { return m_leaves == 1 ? 0 : m_winner[1]; }
    double Length(int32_t segment) const { return m_length[segment]; }

private:
    int32_t Child(size_t node) const
    {
        return node >= m_leaves ? static_cast<int32_t>(node - m_leaves) : m_winner[node];
    }
    // `left` comes before `right` along the stroke: it wins ties.
    int32_t Better(int32_t left, int32_t right) const
    {
        return m_length[right] < m_length[left] ? right : left;
    }

    size_t m_leaves = 1;
    std::vector<double> m_length;   // per segment; kGone once merged away
    std::vector<int32_t> m_winner;  // per inner node (1 = root): its subtree's shortest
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
