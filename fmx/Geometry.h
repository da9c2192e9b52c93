// Geometry rules shared by every window, as plain functions over plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace fmx {

struct TPointF { float X = 0, Y = 0; };
struct TSizeF { float Width = 0, Height = 0; };
struct TRectI { int Left = 0, Top = 0, Right = 0, Bottom = 0; };  // right and bottom exclusive

enum class TAnchorKind : std::uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = std::uint8_t;  // bit set of TAnchorKind
constexpr TAnchors AnchorBit(TAnchorKind k) { return static_cast<TAnchors>(k); }
constexpr TAnchors DefaultAnchors = AnchorBit(TAnchorKind::akLeft) | AnchorBit(TAnchorKind::akTop);

// Where a component with these anchors goes when the client area is
// `client`, given where it stood (`position`, `size`) in the layout whose
// client size was `reference`. Single precision; nothing rounded; sizes never
// change. With neither near nor far anchor on an axis the centre keeps its
// fraction; with the far anchor only the distance to the far edge is kept;
// otherwise the position stays.
TPointF AnchoredPosition(TAnchors anchors, TPointF position, TSizeF size, TSizeF reference, TSizeF client);

struct MonitorArea {
    TRectI Bounds;
    TRectI WorkArea;
};

// Top-left of a window of `width` x `height` placed at its first showing:
// centred on the union of all monitors, then moved into the work area of the
// monitor whose work-area centre is nearest that centre (top, bottom, left,
// right, in that order). An empty list leaves the window at the origin.
struct TPointI { int X = 0, Y = 0; };
TPointI DesktopCenterPosition(const std::vector<MonitorArea> &monitors, int width, int height);

// The keyboard focus order. Candidates are the focusable controls, each with
// its tab order; returns the index (into candidates) to focus after a Tab
// (forward) or Shift+Tab (backward) from `current` (nullopt: nothing focused),
// or nullopt when there is nothing to focus. Ties in tab order keep the order
// of the candidates.
std::optional<std::size_t> NextInTabOrder(const std::vector<int> &tabOrders, std::optional<std::size_t> current,
                                          bool forward);

}  // namespace fmx
