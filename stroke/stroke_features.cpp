#include "stroke/stroke_features.h"

#include <algorithm>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "stroke/reference.h"
#include "stroke/stroke_steps.h"

namespace {

constexpr double kShortestStart = 1000.0;  // a stroke of 1000-pixel segments merges segment 0
constexpr double kGone = std::numeric_limits<double>::infinity();  // a merged-away segment
// Up to this many points the merges use CBlockShortest: for the tens to hundreds of points of
// a pen stroke its short scans cost less than the tree's climbs. Longer strokes are merged
// with the tree down to this many points, then by blocks.
constexpr int32_t kBlockMergePoints = 1024;
constexpr int32_t kBlock = 16;  // segments per block

// CBlockShortest compares squared lengths, which needs no square root. Within +-2^23 a squared
// length s = dx^2 + dy^2 is an integer of at most 2^49, held exactly in a double, and the
// correctly rounded roots of two such integers a < b are in the same strict order: their
// exact roots differ by more than 1 / (2 * 2^24.5) = 2^-25.5, more than the spacing of doubles
// below 2^24.5 (2^-28), so rounding cannot join or swap them. The first of equal shortest is
// therefore the same segment, and since the root of 10^6 is exactly 1000, "shorter than 1000"
// is "squared length below 10^6". Strokes reaching further use the lengths themselves.
constexpr int64_t kSquaredRange = int64_t{1} << 23;
constexpr double kShortestStartSquared = kShortestStart * kShortestStart;

double SquaredLength(const CPoint& a, const CPoint& b)
{
    const int64_t dx = int64_t{a.x} - b.x;
    const int64_t dy = int64_t{a.y} - b.y;
    return static_cast<double>(dx * dx + dy * dy);
}

// Whether every coordinate of the first n points lies within +-kSquaredRange.
bool WithinSquaredRange(const PointVector& points, int32_t n)
{
    int64_t reach = 0;
    for (int32_t i = 0; i < n; ++i)
        reach = std::max({reach, std::abs(int64_t{points[i].x}), std::abs(int64_t{points[i].y})});
    return reach <= kSquaredRange;
}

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

// The shortest of one block's kBlock lengths (aligned to 16 bytes).
inline double ShortestOfBlock(const double* lengths)
{
#if defined(__SSE2__)
    // minpd returns its second operand when one is NaN or both are zero: lengths are never NaN
    // and their zeros are all +0, so this is the plain minimum.
    const __m128d m0 = _mm_min_pd(_mm_load_pd(lengths), _mm_load_pd(lengths + 2));
    const __m128d m1 = _mm_min_pd(_mm_load_pd(lengths + 4), _mm_load_pd(lengths + 6));
    const __m128d m2 = _mm_min_pd(_mm_load_pd(lengths + 8), _mm_load_pd(lengths + 10));
    const __m128d m3 = _mm_min_pd(_mm_load_pd(lengths + 12), _mm_load_pd(lengths + 14));
    const __m128d m = _mm_min_pd(_mm_min_pd(m0, m1), _mm_min_pd(m2, m3));
    return std::min(_mm_cvtsd_f64(m), _mm_cvtsd_f64(_mm_unpackhi_pd(m, m)));
#else
    return Shortest(lengths, kBlock);
#endif
}

// Bit i set where lengths[i] == `length`, over one block of kBlock lengths (aligned to 16).
inline unsigned EqualMask(const double* lengths, double length)
{
    unsigned mask = 0;
#if defined(__SSE2__)
    const __m128d wanted = _mm_set1_pd(length);
    for (int32_t i = 0; i < kBlock; i += 2)
        mask |= static_cast<unsigned>(
                    _mm_movemask_pd(_mm_cmpeq_pd(_mm_load_pd(lengths + i), wanted)))
                << i;
#else
    for (int32_t i = 0; i < kBlock; ++i)
        mask |= static_cast<unsigned>(lengths[i] == length) << i;
#endif
    return mask;
}

// The shortest segment of a stroke of at most kBlockMergePoints points within
// +-kSquaredRange, the first of equal shortest winning, as CShortestSegment finds it, by
// blocks: each segment's squared length stays at its index (kGone once merged away, and past
// the end) and each block of kBlock segments keeps its shortest. Finding the shortest scans
// the block minima, then the first block that holds it; a change rescans its block. The scans
// of a block are fixed runs of compares, without branches that depend on the lengths.
class CBlockShortest {
public:
    CBlockShortest(const CPoint* points, int32_t segments)
        : m_blocks((segments + kBlock - 1) / kBlock)
    {
        for (int32_t i = 0; i < segments; ++i)
            m_lengths[i] = SquaredLength(points[i], points[i + 1]);
        std::fill(m_lengths + segments, m_lengths + m_blocks * kBlock, kGone);
        for (int32_t b = 0; b < m_blocks; ++b)
            m_shortest[b] = ShortestOfBlock(m_lengths + b * kBlock);
    }

    // The first segment as short as the shortest; `fallback` when none is shorter than 1000.
    int32_t Winner(int32_t fallback) const
    {
        const double shortest = Shortest(m_shortest, m_blocks);
        if (!(shortest < kShortestStartSquared))
            return fallback;
        int32_t b = 0;
        while (m_shortest[b] != shortest)
            ++b;
        return b * kBlock + __builtin_ctz(EqualMask(m_lengths + b * kBlock, shortest));
    }

    // Sets a segment's squared length.
    void Set(int32_t segment, double length)
    {
        m_lengths[segment] = length;
        const int32_t block = segment / kBlock;
        m_shortest[block] = ShortestOfBlock(m_lengths + block * kBlock);
    }

private:
    static constexpr int32_t kMaxBlocks = (kBlockMergePoints - 1 + kBlock - 1) / kBlock;
    int32_t m_blocks;
    alignas(16) double m_lengths[kMaxBlocks * kBlock];
    double m_shortest[kMaxBlocks];
};

// MergeShortest for at most kBlockMergePoints points within +-kSquaredRange (midpoints stay
// within), with CBlockShortest and the live points linked both ways.
void MergeShortestByBlocks(CStrokeRecord& stroke, int32_t target)
{
    using stroke_steps::Midpoint;
    PointVector& p = stroke.m_points;
    const int32_t n = stroke.m_nPoints;
    const int32_t last = n - 1;  // never merged away
    CBlockShortest shortest(p.data(), n - 1);
    int32_t next[kBlockMergePoints];
    int32_t previous[kBlockMergePoints];
    for (int32_t i = 0; i < n; ++i) {
        next[i] = i + 1;
        previous[i] = i - 1;
    }

    int32_t head = 0;
    int32_t count = n;
    while (count > target) {
        const int32_t a = shortest.Winner(head);
        const int32_t b = next[a];
        p[b] = Midpoint(p[a], p[b]);
        const int32_t before = previous[a];
        shortest.Set(a, kGone);
        if (before >= 0) {
            shortest.Set(before, SquaredLength(p[before], p[b]));
            next[before] = b;
        } else {
            head = b;
        }
        previous[b] = before;
        if (b != last)
            shortest.Set(b, SquaredLength(p[b], p[next[b]]));
        --count;
    }

    int32_t kept = 0;
    for (int32_t i = head; i != last; i = next[i])
        p[kept++] = p[i];
    p[kept++] = p[last];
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
    if (m_nPoints > target && !WithinSquaredRange(m_points, m_nPoints))
        MergeShortest(*this, target);
    if (m_nPoints > kBlockMergePoints && target < m_nPoints)
        MergeShortest(*this, std::max(target, kBlockMergePoints));
    if (m_nPoints > target)
        MergeShortestByBlocks(*this, target);
    stroke_steps::FillFeatures(*this);
    return true;
}

void AddDistinctPoint(PointVector& points, const CPoint& p)
{
    if (points.empty() || !(points.back() == p))
        points.push_back(p);
}
