// The main window in Qt 5 Widgets, for context: the same seven controls at
// the same boxes; the labels keep their anchors when the window is resized.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

namespace {

// The client size at which the boxes below are laid out; at this size both anchoring rules give
// each label its listed position.
constexpr double RefW = 613, RefH = 257;

// A label with its box at the reference size. rightAnchored affects x only; y follows the centre
// rule either way.
struct Marker {
    QLabel *label;
    double x, y, w, h;
    bool rightAnchored;
};

// Keeps the centre at the same fraction of the client area while the size stays fixed. For "Top",
// x 256 and width 120 put the centre at 316 of 613; at width 1226 it moves to 632, so x becomes
// 572.
double Centred(double pos, double size, double ref, double now) { return (pos + size / 2) * now / ref - size / 2; }

class MainForm : public QWidget {
public:
    MainForm() {
        setWindowTitle("MainForm");
        resize(int(RefW), int(RefH));
        (new QPushButton("Show the sizeable form", this))->setGeometry(48, 112, 225, 22);
        (new QPushButton("Show the non sizeable form", this))->setGeometry(336, 112, 225, 22);
        (new QPushButton("Open...", this))->setGeometry(269, 48, 80, 27);
        AddMarker("Top", 256, -1.218, 120, Qt::AlignHCenter, false);
        AddMarker("Bottom", 256, 239, 120, Qt::AlignHCenter, false);
        AddMarker("Right", 480, 115, 129, Qt::AlignRight, true);
        AddMarker("Left", 0, 115, 120, Qt::AlignLeft, false);
    }

protected:
    void resizeEvent(QResizeEvent *) override {
        for (const Marker &m : markers_) {
            // For "Right" at width 713, x becomes 480 + 100 = 580, which keeps the 4 pixel gap to
            // the right edge.
            const double x = m.rightAnchored ? m.x + (width() - RefW) : Centred(m.x, m.w, RefW, width());
            const double y = Centred(m.y, m.h, RefH, height());
            m.label->setGeometry(qRound(x), qRound(y), int(m.w), int(m.h));
        }
    }

private:
    void AddMarker(const char *text, double x, double y, double w, Qt::Alignment align, bool right) {
        auto *label = new QLabel(text, this);
        label->setAlignment(align | Qt::AlignVCenter);
        label->setFocusPolicy(Qt::NoFocus);
        // The array has four slots and the index is not checked, so a fifth marker needs a larger
        // array.
        markers_[count_++] = {label, x, y, w, 17, right};
    }

    Marker markers_[4] = {};
    int count_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    MainForm form;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    form.move(screen.center() - QPoint(int(RefW) / 2, int(RefH) / 2));
    form.show();
    return app.exec();
}
