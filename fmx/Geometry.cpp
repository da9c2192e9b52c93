#include "fmx/Geometry.h"

#include <algorithm>
#include <numeric>

namespace fmx {

namespace {

// One axis of AnchoredPosition; float throughout, as the layouts were designed
// in single precision and the positions are compared against those numbers.
float AnchoredAxis(bool nearAnchor, bool farAnchor, float pos, float size, float reference, float client) {
    if (nearAnchor) return pos;  // with the far anchor too it would stretch: the loader refuses that
    if (farAnchor) return pos + (client - reference);
    // No proportion to keep; and at the reference size the position itself,
    // which the centre's round trip in single precision could move by an ulp.
    if (reference == 0 || client == reference) return pos;
    const float half = size / 2;
    return (pos + half) * client / reference - half;
}

struct Centre {
    int X, Y;
};

// Integer centre; C++ division truncates toward zero, which matters for
// monitors left of or above the origin.
Centre CentreOf(const TRectI &r) { return {r.Left + (r.Right - r.Left) / 2, r.Top + (r.Bottom - r.Top) / 2}; }

}  // namespace

TPointF AnchoredPosition(TAnchors anchors, TPointF position, TSizeF size, TSizeF reference, TSizeF client) {
    auto has = [anchors](TAnchorKind k) { return (anchors & AnchorBit(k)) != 0; };
    return {AnchoredAxis(has(TAnchorKind::akLeft), has(TAnchorKind::akRight), position.X, size.Width, reference.Width,
                         client.Width),
            AnchoredAxis(has(TAnchorKind::akTop), has(TAnchorKind::akBottom), position.Y, size.Height,
                         reference.Height, client.Height)};
}

TPointI DesktopCenterPosition(const std::vector<MonitorArea> &monitors, int width, int height) {
    if (monitors.empty()) return {0, 0};

    TRectI desktop = monitors.front().Bounds;
    for (const MonitorArea &m : monitors) {
        desktop.Left = std::min(desktop.Left, m.Bounds.Left);
        desktop.Top = std::min(desktop.Top, m.Bounds.Top);
        desktop.Right = std::max(desktop.Right, m.Bounds.Right);
        desktop.Bottom = std::max(desktop.Bottom, m.Bounds.Bottom);
    }
    const Centre c = CentreOf(desktop);

    // Nearest work-area centre by squared distance (exact in 64 bits, so ties
    // are real ties); strict comparison so the first of equals wins.
    const MonitorArea *nearest = &monitors.front();
    long long best = -1;
    for (const MonitorArea &m : monitors) {
        const Centre w = CentreOf(m.WorkArea);
        const long long dx = (long long)w.X - c.X, dy = (long long)w.Y - c.Y;
        const long long d = dx * dx + dy * dy;
        if (best < 0 || d < best) {
            best = d;
            nearest = &m;
        }
    }
    const TRectI &work = nearest->WorkArea;

    int left = c.X - width / 2;
    int top = c.Y - height / 2;
    if (top < work.Top) top = work.Top;
    if (top + height > work.Bottom) top = work.Bottom - height;
    if (left < work.Left) left = work.Left;
    if (left + width > work.Right) left = work.Right - width;
    return {left, top};
}

std::optional<std::size_t> NextInTabOrder(const std::vector<int> &tabOrders, std::optional<std::size_t> current,
                                          bool forward) {
    if (tabOrders.empty()) return std::nullopt;

    std::vector<std::size_t> order(tabOrders.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&tabOrders](std::size_t a, std::size_t b) { return tabOrders[a] < tabOrders[b]; });

    const auto at = current ? std::find(order.begin(), order.end(), *current) : order.end();
    if (at == order.end()) return forward ? order.front() : order.back();  // nothing (or nothing known) focused

    const std::size_t i = std::size_t(at - order.begin());
    const std::size_t n = order.size();
    return order[forward ? (i + 1) % n : (i + n - 1) % n];
}

}  // namespace fmx
