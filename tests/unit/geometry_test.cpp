#include "fmx/Geometry.h"

#include <gtest/gtest.h>

#include "described.h"

#include <string>
#include <vector>

namespace {

using fmx::AnchorBit;
using fmx::TAnchorKind;
using fmx::TAnchors;
using fmx::TPointF;
using fmx::TSizeF;

constexpr TAnchors None = 0;
constexpr TAnchors RightOnly = AnchorBit(TAnchorKind::akRight);

struct AnchorCase {
    std::string name;
    TAnchors anchors;
    TPointF position;
    TSizeF size;
    TSizeF reference;
    TSizeF client;
    TPointF expected;
};

// The Y of the main window's "Top" label as the form stores it (a float).
float MainTopY() { return static_cast<float>(DescribedNumber("Unit1.fmx", "Label1", "Position.Y")); }
constexpr TSizeF Label{120, 17};
constexpr TSizeF RightLabel{129, 17};
constexpr TSizeF MainRef{613, 257};
constexpr TSizeF ResizableRef{613, 300};

TEST(AnchoredPosition, LayoutsOfTheProgramsWindows) {
    const float mainTopY = MainTopY();
    const std::vector<AnchorCase> cases = {
        // Main window, doubled.
        {"main left x2", None, {0, 115}, Label, MainRef, {1226, 514}, {60, 238.5f}},
        {"main right x2", RightOnly, {480, 115}, RightLabel, MainRef, {1226, 514}, {1093, 238.5f}},
        {"main bottom x2", None, {256, 239}, Label, MainRef, {1226, 514}, {572, 486.5f}},
        {"main top x2", None, {256, mainTopY}, Label, MainRef, {1226, 514}, {572, 6.063f}},
        // Main window at its design size: nothing moves.
        {"main left 1:1", None, {0, 115}, Label, MainRef, MainRef, {0, 115}},
        {"main right 1:1", RightOnly, {480, 115}, RightLabel, MainRef, MainRef, {480, 115}},
        {"main bottom 1:1", None, {256, 239}, Label, MainRef, MainRef, {256, 239}},
        {"main top 1:1", None, {256, mainTopY}, Label, MainRef, MainRef, {256, mainTopY}},
        // Resizable window, doubled.
        {"resizable top x2", None, {256, 0}, Label, ResizableRef, {1226, 600}, {572, 8.5f}},
        {"resizable bottom x2", None, {256, 283}, Label, ResizableRef, {1226, 600}, {572, 574.5f}},
        {"resizable left x2", None, {0, 144}, Label, ResizableRef, {1226, 600}, {60, 296.5f}},
        {"resizable right x2", RightOnly, {480, 144}, RightLabel, ResizableRef, {1226, 600}, {1093, 296.5f}},
        // Only taller: X stays (far anchor: client width unchanged).
        {"resizable top tall", None, {256, 0}, Label, ResizableRef, {613, 600}, {256, 8.5f}},
        {"resizable bottom tall", None, {256, 283}, Label, ResizableRef, {613, 600}, {256, 574.5f}},
        {"resizable left tall", None, {0, 144}, Label, ResizableRef, {613, 600}, {0, 296.5f}},
        {"resizable right tall", RightOnly, {480, 144}, RightLabel, ResizableRef, {613, 600}, {480, 296.5f}},
        // Shrunk below the design: positions go negative, nothing clamps.
        {"resizable left small", None, {0, 144}, Label, ResizableRef, {100, 50},
         {60.0f * 100 / 613 - 60, (144 + 8.5f) * 50 / 300 - 8.5f}},
        {"resizable right small", RightOnly, {480, 144}, RightLabel, ResizableRef, {100, 50},
         {-33, (144 + 8.5f) * 50 / 300 - 8.5f}},
        // Default anchors (buttons) never move, whatever the client size.
        {"button default anchors", fmx::DefaultAnchors, {8, 220}, {80, 22}, MainRef, {1226, 514}, {8, 220}},
        {"button default shrunk", fmx::DefaultAnchors, {8, 220}, {80, 22}, MainRef, {100, 50}, {8, 220}},
        // Near and far together would stretch; we keep the position.
        {"left+right keeps X", AnchorBit(TAnchorKind::akLeft) | RightOnly, {480, 115}, RightLabel, MainRef,
         {1226, 514}, {480, 238.5f}},
        // The vertical axis follows the same three rules.
        {"bottom only keeps distance", AnchorBit(TAnchorKind::akBottom), {256, 239}, Label, MainRef, {1226, 514},
         {572, 239 + 257}},
        {"top only keeps Y", AnchorBit(TAnchorKind::akTop), {256, 239}, Label, MainRef, {1226, 514}, {572, 239}},
    };
    for (const AnchorCase &c : cases) {
        SCOPED_TRACE(c.name);
        const TPointF p = fmx::AnchoredPosition(c.anchors, c.position, c.size, c.reference, c.client);
        EXPECT_NEAR(p.X, c.expected.X, 0.001);
        EXPECT_NEAR(p.Y, c.expected.Y, 0.001);
    }
}

TEST(AnchoredPosition, SmallClientMatchesTheApproximateFigures) {
    const TPointF left = fmx::AnchoredPosition(None, {0, 144}, Label, ResizableRef, {100, 50});
    EXPECT_NEAR(left.X, -50.2, 0.05);
    const TPointF right = fmx::AnchoredPosition(RightOnly, {480, 144}, RightLabel, ResizableRef, {100, 50});
    EXPECT_FLOAT_EQ(right.X, -33);
}

using fmx::MonitorArea;
using fmx::TRectI;

struct CentreCase {
    std::string name;
    std::vector<MonitorArea> monitors;
    int width, height;
    fmx::TPointI expected;
};

MonitorArea Whole(TRectI r) { return {r, r}; }

TEST(DesktopCenterPosition, PlacesTheWindow) {
    const std::vector<CentreCase> cases = {
        {"one full-HD monitor", {Whole({0, 0, 1920, 1080})}, 613, 257, {654, 412}},
        // Centre 1920 is the seam; both work-area centres are 960 away, the first wins,
        // and the window is pushed back inside it.
        {"two side by side: tie, first wins", {Whole({0, 0, 1920, 1080}), Whole({1920, 0, 3840, 1080})}, 613, 257,
         {1307, 412}},
        {"two side by side listed the other way",
         {Whole({1920, 0, 3840, 1080}), Whole({0, 0, 1920, 1080})},
         613,
         257,
         {1920, 412}},
        // A top panel does not move a centred window that fits below it...
        {"top panel, window fits", {{{0, 0, 1920, 1080}, {0, 30, 1920, 1080}}}, 613, 257, {654, 412}},
        // ...but a tall one is pushed down, then back up against the bottom.
        {"top panel, tall window", {{{0, 0, 1000, 600}, {0, 30, 1000, 600}}}, 400, 580, {300, 20}},
        {"bottom panel pushes up", {{{0, 0, 1000, 600}, {0, 0, 1000, 560}}}, 400, 550, {300, 10}},
        {"left panel pushes right", {{{0, 0, 1000, 600}, {100, 0, 1000, 600}}}, 900, 200, {100, 200}},
        // Larger than the work area both ways: bottom and right edges land on the work area's.
        {"window larger than the work area", {{{0, 0, 800, 600}, {0, 30, 800, 570}}}, 1000, 700, {-200, -130}},
        // Negative coordinates: the centre is Left + width div 2 (-961), not the
        // truncated midpoint (Left + Right) / 2 (-960).
        {"monitor left of the origin", {Whole({-1921, 0, 0, 1080})}, 613, 257, {-961 - 306, 412}},
        {"monitor above the origin", {Whole({0, -1081, 1920, 0})}, 613, 257, {654, -541 - 128}},
        {"odd window size", {Whole({0, 0, 1920, 1080})}, 613, 257, {960 - 306, 540 - 128}},
        // Different sizes: a 1920x1080 beside a 1280x1024 to its right; the union is
        // 3200x1080, centre (1600, 540); work-area centres (960, 540) at 640 and
        // (2560, 512) at 960.4: the big one is chosen and the window already fits it.
        {"different sizes", {Whole({0, 0, 1920, 1080}), Whole({1920, 0, 3200, 1024})}, 613, 257, {1294, 412}},
        // Same, but the small monitor first and 1/4 of the big one's width to its left:
        // the union's centre lies on the big monitor, which must win despite coming second.
        {"different sizes, nearest listed second",
         {Whole({-1280, 0, 0, 1024}), Whole({0, 0, 3840, 2160})},
         613,
         257,
         {1280 - 306, 1080 - 128}},
        // The monitor nearest the union's centre wins over the first listed.
        {"nearest wins over first",
         {Whole({0, 0, 1000, 1000}), Whole({1000, 0, 3000, 1000}), Whole({3000, 0, 4000, 1000})},
         400,
         300,
         {1800, 350}},
        {"no monitors", {}, 613, 257, {0, 0}},
    };
    for (const CentreCase &c : cases) {
        SCOPED_TRACE(c.name);
        const fmx::TPointI p = fmx::DesktopCenterPosition(c.monitors, c.width, c.height);
        EXPECT_EQ(p.X, c.expected.X);
        EXPECT_EQ(p.Y, c.expected.Y);
    }
}

TEST(NextInTabOrder, CyclesTheMainWindowsButtons) {
    // Button1 (tab order 1), Button2 (0), Button_Open (2).
    const std::vector<int> tabOrders = {1, 0, 2};
    const std::size_t button1 = 0, button2 = 1, open = 2;

    EXPECT_EQ(fmx::NextInTabOrder(tabOrders, std::nullopt, true), button2);
    EXPECT_EQ(fmx::NextInTabOrder(tabOrders, button2, true), button1);
    EXPECT_EQ(fmx::NextInTabOrder(tabOrders, button1, true), open);
    EXPECT_EQ(fmx::NextInTabOrder(tabOrders, open, true), button2);

    EXPECT_EQ(fmx::NextInTabOrder(tabOrders, std::nullopt, false), open);
    EXPECT_EQ(fmx::NextInTabOrder(tabOrders, open, false), button1);
    EXPECT_EQ(fmx::NextInTabOrder(tabOrders, button1, false), button2);
    EXPECT_EQ(fmx::NextInTabOrder(tabOrders, button2, false), open);
}

TEST(NextInTabOrder, EdgeCases) {
    EXPECT_EQ(fmx::NextInTabOrder({}, std::nullopt, true), std::nullopt);
    EXPECT_EQ(fmx::NextInTabOrder({}, std::nullopt, false), std::nullopt);
    // A single control keeps the focus both ways.
    EXPECT_EQ(fmx::NextInTabOrder({5}, 0, true), 0u);
    EXPECT_EQ(fmx::NextInTabOrder({5}, 0, false), 0u);
    // Equal tab orders keep the candidates' order.
    const std::vector<int> ties = {3, 1, 3, 1};
    EXPECT_EQ(fmx::NextInTabOrder(ties, std::nullopt, true), 1u);
    EXPECT_EQ(fmx::NextInTabOrder(ties, 1, true), 3u);
    EXPECT_EQ(fmx::NextInTabOrder(ties, 3, true), 0u);
    EXPECT_EQ(fmx::NextInTabOrder(ties, 0, true), 2u);
    EXPECT_EQ(fmx::NextInTabOrder(ties, 2, true), 1u);
    EXPECT_EQ(fmx::NextInTabOrder(ties, std::nullopt, false), 2u);
    EXPECT_EQ(fmx::NextInTabOrder(ties, 0, false), 3u);

    // Many ties (enough that an unstable sort would reorder them): walking forward
    // from nothing visits every candidate with order 0 in list order, then those with 1.
    std::vector<int> many;
    for (int i = 0; i < 40; ++i) many.push_back((i * 7) % 3 == 0 ? 0 : 1);
    std::vector<std::size_t> expected;
    for (int key : {0, 1})
        for (std::size_t i = 0; i < many.size(); ++i)
            if (many[i] == key) expected.push_back(i);
    std::vector<std::size_t> visited;
    std::optional<std::size_t> at;
    for (std::size_t step = 0; step < many.size(); ++step) {
        at = fmx::NextInTabOrder(many, at, true);
        ASSERT_TRUE(at.has_value());
        visited.push_back(*at);
    }
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(fmx::NextInTabOrder(many, at, true), expected.front());
}

}  // namespace
