// Draws every picture of the art folder: the home screen's band, emblem and doors, the library
// banners, the tag dialog's picture, the brand logo and the application icon.
// Usage: art_generator <output folder>. The output is deterministic (fixed random seeds).
#include <QByteArray>
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <QString>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>
#include "../options.hpp"

namespace {

// Draws each picture of the art folder with QPainter and writes them as PNG files, then builds a
// multi-size icon file. Small helpers (pens, sky, sparkles, crescents, arches, books, reels, film,
// records, notes, staves, the umbrella) draw shapes in the coordinates they are given, and the
// picture functions combine them on canvases filled with the ink colour. `door` and `banner` draw
// the shared sky and frame and call a motif callback in between, so each door or banner only
// supplies its own middle layer. `main` renders the pictures in a fixed order, stops at the first
// write failure, and writes the icon only after all PNG files have been saved. Every random choice
// comes from a `std::mt19937` with a constant seed, so repeated runs give the same pixels.
const QColor INK(0x07, 0x17, 0x15);
const QColor PANEL(0x0c, 0x22, 0x20);
const QColor CARD(0x0d, 0x26, 0x22);
const QColor SELECTED(0x12, 0x44, 0x3c);
const QColor TEXT(0xf5, 0xea, 0xd5);
const QColor MUTED(0xb8, 0xc9, 0xbd);
const QColor GOLD(0xd2, 0xa3, 0x5d);
const QColor LINE(0x78, 0x5b, 0x38);
const QColor TEAL(0x58, 0xe2, 0xcf);

// Takes the colour by value, so the shared palette constants are never changed.
QColor alpha(QColor c, int a) {
    c.setAlpha(a);
    return c;
}

// Round caps and joins keep the ends and corners of thick strokes soft. The optional alpha runs
// from 0 to 255.
QPen gold(double width, int a = 255) {
    QPen pen(alpha(GOLD, a), width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

QPen line(double width, int a = 255) {
    QPen pen(alpha(LINE, a), width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// The canvas starts fully opaque in the ink colour, so pictures drawn on it have no transparent
// pixels. The icons fill a transparent image of their own instead.
QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(INK);
    return image;
}

void begin(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// A night sky: a faint teal glow over ink, with a scatter of small stars.
void night_sky(QPainter& p, const QRectF& r, unsigned seed, int stars, QPointF glow, double glow_radius) {
    // A vertical gradient first, then a radial halo over it, then the stars on top. The star count
    // and seed decide the scatter, so the same seed gives the same sky.
    QLinearGradient base(r.topLeft(), r.bottomLeft());
    base.setColorAt(0, QColor(0x0a, 0x1f, 0x1c));
    base.setColorAt(1, INK);
    p.fillRect(r, base);
    QRadialGradient halo(glow, glow_radius);
    halo.setColorAt(0, alpha(SELECTED, 150));
    halo.setColorAt(1, alpha(SELECTED, 0));
    p.fillRect(r, halo);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(r.left(), r.right()), uy(r.top(), r.bottom()), u(0, 1);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < stars; ++i) {
        QPointF at(ux(rng), uy(rng));
        // The product of two uniforms favours small stars. Radii run from 0.6 to 2.2, and alpha
        // runs from 70 to 219.
        double size = 0.6 + 1.6 * u(rng) * u(rng);
        // About 70% of the stars are cream-coloured and the rest are gold.
        QColor c = u(rng) < 0.7 ? TEXT : GOLD;
        p.setBrush(alpha(c, int(70 + 150 * u(rng))));
        p.drawEllipse(at, size, size);
    }
}

// A four-pointed sparkle.
void sparkle(QPainter& p, QPointF c, double r, QColor color) {
    // Every quadratic segment uses the centre as its control point, which pulls the four sides
    // inward into concave points at distance r.
    QPainterPath path;
    path.moveTo(c.x(), c.y() - r);
    path.quadTo(c, QPointF(c.x() + r, c.y()));
    path.quadTo(c, QPointF(c.x(), c.y() + r));
    path.quadTo(c, QPointF(c.x() - r, c.y()));
    path.quadTo(c, QPointF(c.x(), c.y() - r));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
}

// A crescent moon opening to the right (or to the left when mirrored).
void crescent(QPainter& p, QPointF c, double r, bool mirrored, QColor fill) {
    QPainterPath outer, inner;
    outer.addEllipse(c, r, r);
    // The inner disc is moved toward the opening and slightly up. Subtracting it from the outer
    // disc leaves the crescent. A positive shift opens the crescent to the right.
    double shift = r * 0.42 * (mirrored ? -1 : 1);
    inner.addEllipse(QPointF(c.x() + shift, c.y() - r * 0.18), r * 0.86, r * 0.86);
    // A soft gold glow 2.4 times the radius is painted before the crescent, so the glow lies under
    // the moon.
    QRadialGradient glow(c, r * 2.4);
    glow.setColorAt(0, alpha(GOLD, 60));
    glow.setColorAt(1, alpha(GOLD, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(c, r * 2.4, r * 2.4);
    p.setBrush(fill);
    p.drawPath(outer.subtracted(inner));
}

// A round-topped arch whose outline is a double gold line; returns its inner shape.
QPainterPath arch(const QRectF& r) {
    // The path is left open at the bottom. It is stroked as a three-sided outline, and when used
    // as a fill or clip it closes along the base.
    QPainterPath path;
    double radius = r.width() / 2;
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + radius);
    // A square of side r.width() holds the semicircle. Starting at 180° with a sweep of -180°
    // draws the top half from left to right.
    path.arcTo(QRectF(r.left(), r.top(), r.width(), r.width()), 180, -180);
    path.lineTo(r.right(), r.bottom());
    return path;
}

void arch_frame(QPainter& p, const QRectF& r) {
    p.setBrush(Qt::NoBrush);
    p.setPen(gold(5));
    p.drawPath(arch(r));
    p.setPen(line(2.5));
    // The outer line grows by 16 on three sides and keeps the same bottom, so all three lines
    // stand on one base. The inner line shrinks by 14.
    p.drawPath(arch(r.adjusted(-16, -16, 16, 0)));
    p.setPen(gold(1.6, 170));
    p.drawPath(arch(r.adjusted(14, 14, -14, 0)));
    // Keystone and a small star at the crown.
    sparkle(p, QPointF(r.center().x(), r.top() - 34), 16, GOLD);
}

void ground(QPainter& p, double y, double left, double right) {
    p.setPen(gold(3));
    p.drawLine(QPointF(left, y), QPointF(right, y));
    p.setPen(line(1.5));
    p.drawLine(QPointF(left, y + 9), QPointF(right, y + 9));
}

// One book spine standing at `base`, with its bands.
void spine(QPainter& p, double x, double base, double w, double h, double lean, QColor fill) {
    // Saves and restores the painter so that the translate and rotate stay local to this spine.
    // `lean` is in degrees; positive values tip the top to the right.
    p.save();
    p.translate(x, base);
    p.rotate(lean);
    // The rectangle rises from y = 0 to -h, so `base` is where the spine's foot stands.
    QRectF r(0, -h, w, h);
    p.setBrush(fill);
    p.setPen(gold(2.2));
    p.drawRoundedRect(r, 3, 3);
    p.setPen(gold(1.4, 200));
    p.drawLine(QPointF(3, -h + 12), QPointF(w - 3, -h + 12));
    p.drawLine(QPointF(3, -h + 18), QPointF(w - 3, -h + 18));
    p.drawLine(QPointF(3, -16), QPointF(w - 3, -16));
    p.setPen(Qt::NoPen);
    p.setBrush(alpha(GOLD, 190));
    p.drawEllipse(QPointF(w / 2, -h * 0.52), w * 0.16, w * 0.16);
    p.restore();
}

// An open book seen from the front, pages fanning from the spine.
void open_book(QPainter& p, QPointF c, double w) {
    double h = w * 0.42;
    QPainterPath left, right;
    left.moveTo(c);
    left.cubicTo(c + QPointF(-w * 0.2, -h * 0.28), c + QPointF(-w * 0.38, -h * 0.2), c + QPointF(-w / 2, -h * 0.02));
    left.lineTo(c + QPointF(-w / 2, h * 0.7));
    left.cubicTo(c + QPointF(-w * 0.36, h * 0.52), c + QPointF(-w * 0.18, h * 0.58), c + QPointF(0, h * 0.74));
    left.closeSubpath();
    // Translates to the spine's x, mirrors, and translates back. This reflects the left page about
    // the vertical line through c, so the two halves always match.
    QTransform flip;
    flip.translate(c.x(), 0);
    flip.scale(-1, 1);
    flip.translate(-c.x(), 0);
    right = flip.map(left);
    p.setBrush(PANEL);
    p.setPen(gold(3));
    p.drawPath(left);
    p.drawPath(right);
    p.setPen(gold(1.3, 150));
    for (int i = 1; i <= 5; ++i) {
        double t = i / 6.0;
        for (int side : {-1, 1}) {
            QPainterPath page;
            // Five curves per side, each starting a little further down and then shifted by
            // 0.08·h·i. The page lines stack down each page.
            QPointF a = c + QPointF(side * w * 0.06, h * (0.08 + 0.1 * t));
            page.moveTo(a);
            page.cubicTo(a + QPointF(side * w * 0.14, -h * 0.18), a + QPointF(side * w * 0.28, -h * 0.1),
                         a + QPointF(side * w * 0.4, h * 0.02));
            p.drawPath(page.translated(0, h * 0.08 * i));
        }
    }
    p.setPen(gold(3));
    p.drawLine(c, c + QPointF(0, h * 0.74));
}

// A film reel: rim, six windows, hub.
void reel(QPainter& p, QPointF c, double r) {
    p.setBrush(PANEL);
    p.setPen(gold(4));
    p.drawEllipse(c, r, r);
    p.setPen(gold(1.5, 170));
    p.drawEllipse(c, r * 0.9, r * 0.9);
    p.setPen(gold(2.5));
    p.setBrush(INK);
    for (int i = 0; i < 6; ++i) {
        // Six windows at 60° steps, starting at -90°, so one window sits straight above the hub.
        double a = qDegreesToRadians(60.0 * i - 90);
        p.drawEllipse(c + QPointF(std::cos(a), std::sin(a)) * r * 0.55, r * 0.2, r * 0.2);
    }
    p.setBrush(GOLD);
    p.drawEllipse(c, r * 0.1, r * 0.1);
}

// A strip of film following a path: two edges, sprocket holes and frames.
void film_strip(QPainter& p, const QPainterPath& along, double width, int frames) {
    // Builds the band outline from the centre path with flat caps, so the strip ends square where
    // the path ends.
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::FlatCap);
    QPainterPath band = stroker.createStroke(along);
    p.setBrush(alpha(PANEL, 240));
    p.setPen(gold(2.6));
    p.drawPath(band);
    // Four sprocket positions per frame. Each one sits at the centre of an equal slice of the path
    // length, with a hole on both edges.
    int holes = frames * 4;
    double len = along.length();
    p.setPen(Qt::NoPen);
    for (int i = 0; i < holes; ++i) {
        double t = along.percentAtLength(len * (i + 0.5) / holes);
        QPointF at = along.pointAtPercent(t);
        double angle = along.angleAtPercent(t);
        p.save();
        p.translate(at);
        // `angleAtPercent` gives an angle counter-clockwise in degrees, while `rotate` turns
        // clockwise on screen, hence the minus sign. The holes and frames then line up with the
        // path's direction.
        p.rotate(-angle);
        p.setBrush(alpha(GOLD, 220));
        for (int side : {-1, 1}) p.drawRoundedRect(QRectF(-3.5, side * width * 0.38 - 3, 7, 6), 1.5, 1.5);
        p.restore();
    }
    for (int i = 0; i < frames; ++i) {
        double t = along.percentAtLength(len * (i + 0.5) / frames);
        QPointF at = along.pointAtPercent(t);
        double angle = along.angleAtPercent(t);
        p.save();
        p.translate(at);
        p.rotate(-angle);
        // Each frame gets its share of the length minus a 10-pixel gap. For example, the movie
        // banner's path is 1840 long with 24 frames, so each frame is about 66.7 wide, with 96
        // holes.
        double fw = len / frames - 10, fh = width * 0.56;
        p.setBrush(alpha(SELECTED, 200));
        p.setPen(gold(1.4, 200));
        p.drawRect(QRectF(-fw / 2, -fh / 2, fw, fh));
        p.restore();
    }
}

// A clapperboard.
void clapper(QPainter& p, QPointF at, double w) {
    double h = w * 0.62;
    p.save();
    p.translate(at);
    p.setBrush(PANEL);
    p.setPen(gold(3));
    p.drawRect(QRectF(0, 0, w, h));
    p.setPen(gold(1.5, 170));
    for (int i = 1; i <= 2; ++i) p.drawLine(QPointF(8, h * i / 3.0), QPointF(w - 8, h * i / 3.0));
    // The hinged stick is drawn after the body, rotated 14° counter-clockwise about the body's
    // top-left corner.
    p.rotate(-14);
    QRectF top(0, -h * 0.28, w, h * 0.26);
    p.setPen(gold(3));
    p.setBrush(PANEL);
    p.drawRect(top);
    // The clip keeps the diagonal stripes inside the stick. Stripes start at -0.1·w, so the ends
    // of the stick are covered too. The restore removes the clip.
    p.setClipRect(top);
    p.setPen(QPen(alpha(GOLD, 230), w * 0.07));
    for (double x = -w * 0.1; x < w * 1.1; x += w * 0.2) p.drawLine(QPointF(x, top.bottom()), QPointF(x + w * 0.1, top.top()));
    p.restore();
}

// A record: grooves, label, a glint.
void record(QPainter& p, QPointF c, double r) {
    p.setBrush(QColor(0x05, 0x10, 0x0f));
    p.setPen(gold(3.5));
    p.drawEllipse(c, r, r);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 9; ++i) {
        // Nine grooves run from 0.9·r down to 0.42·r, with alternating alpha of 120 and 180. They
        // stay outside the label of radius 0.3·r.
        double rr = r * (0.9 - i * 0.06);
        p.setPen(line(1.2, 120 + (i % 2) * 60));
        p.drawEllipse(c, rr, rr);
    }
    p.setPen(QPen(alpha(TEXT, 60), r * 0.06, Qt::SolidLine, Qt::RoundCap));
    // QPainter arc angles are in sixteenths of a degree: the glint starts at 30° and spans 40°.
    p.drawArc(QRectF(c.x() - r * 0.78, c.y() - r * 0.78, r * 1.56, r * 1.56), 30 * 16, 40 * 16);
    p.setBrush(SELECTED);
    p.setPen(gold(2.5));
    p.drawEllipse(c, r * 0.3, r * 0.3);
    p.setBrush(GOLD);
    p.setPen(Qt::NoPen);
    p.drawEllipse(c, r * 0.045, r * 0.045);
}

// An eighth note (single) or a pair of beamed notes, head at `at`.
void note(QPainter& p, QPointF at, double s, bool pair, QColor color) {
    p.setPen(QPen(color, s * 0.12, Qt::SolidLine, Qt::RoundCap));
    auto head = [&](QPointF h) {
        p.save();
        p.translate(h);
        // The head is an ellipse tilted 22°. The stem rises 1.45·s from its right side, and both
        // beam and flag attach to that stem top.
        p.rotate(-22);
        p.setBrush(color);
        p.drawEllipse(QPointF(0, 0), s * 0.36, s * 0.25);
        p.restore();
        p.drawLine(h + QPointF(s * 0.32, -s * 0.08), h + QPointF(s * 0.32, -s * 1.45));
    };
    head(at);
    if (pair) {
        // The second head sits 1.1·s to the right and 0.25·s higher, and the beam joins the two
        // stem tops.
        QPointF second = at + QPointF(s * 1.1, -s * 0.25);
        head(second);
        QPainterPath beam;
        beam.moveTo(at + QPointF(s * 0.32, -s * 1.45));
        beam.lineTo(second + QPointF(s * 0.32, -s * 1.45));
        p.setPen(QPen(color, s * 0.24, Qt::SolidLine, Qt::FlatCap));
        p.drawPath(beam);
    } else {
        QPainterPath flag;
        QPointF top = at + QPointF(s * 0.32, -s * 1.45);
        flag.moveTo(top);
        flag.cubicTo(top + QPointF(s * 0.1, s * 0.4), top + QPointF(s * 0.65, s * 0.45), top + QPointF(s * 0.45, s * 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawPath(flag);
    }
}

// Five wavy staff lines following y = base + amplitude * sin(...).
std::function<double(double)> staff(QPainter& p, double left, double right, double base, double gap, double amplitude,
                                    double period, int a = 200) {
    // One full wave every `period` pixels, with phase zero at `left`. The lambda is returned so
    // callers can place notes on the middle line.
    auto y_at = [=](double x) { return base + amplitude * std::sin((x - left) / period * 2 * M_PI); };
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 5; ++i) {
        QPainterPath path;
        for (double x = left; x <= right; x += 4) {
            // The lines are offset by (i-2)·gap, so the third line follows y_at exactly. In
            // door_music the note heads are moved ±13 (one gap) onto the neighbouring lines.
            QPointF pt(x, y_at(x) + (i - 2) * gap);
            if (x == left) path.moveTo(pt); else path.lineTo(pt);
        }
        p.setPen(gold(1.6, a));
        p.drawPath(path);
    }
    return y_at;
}

// The umbrella of the emblem and the icon: a round dome of four gores with a scalloped hem,
// ribs, a finial and a shaft with a hooked handle; optionally a crescent moon beside it.
void umbrella(QPainter& p, QPointF top, double w, double thickness, bool moon) {
    // The dome is a half ellipse whose height is 0.74 of the radius, and its centre c lies on the
    // hem line below `top`.
    double r = w / 2, h = r * 0.74;
    QPointF c(top.x(), top.y() + h);
    QPainterPath dome;
    dome.moveTo(c.x() - r, c.y());
    dome.arcTo(QRectF(c.x() - r, c.y() - h, 2 * r, 2 * h), 180, -180);
    // Walks back along the hem from right to left in four gores, each r/2 wide. Each quadratic
    // control point is 0.17·r above the hem, so each scallop bows upward. For i = 3 the curve runs
    // from c.x+r to c.x+r/2.
    for (int i = 3; i >= 0; --i) {
        double x0 = c.x() - r + (i + 1) * r / 2, x1 = c.x() - r + i * r / 2;
        dome.quadTo(QPointF((x0 + x1) / 2, c.y() - r * 0.17), QPointF(x1, c.y()));
    }
    QLinearGradient fill(top, c);
    fill.setColorAt(0, SELECTED);
    fill.setColorAt(1, PANEL);
    p.setBrush(fill);
    p.setPen(gold(thickness));
    p.drawPath(dome);
    p.setPen(gold(thickness * 0.5, 200));
    p.setBrush(Qt::NoBrush);
    // Three ribs run from the crown to the inner gore boundaries, the same x values the scallops
    // meet at.
    for (int i = 1; i < 4; ++i) {
        double x = c.x() - r + i * r / 2;
        QPainterPath rib;
        rib.moveTo(top);
        rib.quadTo(QPointF(top.x() + (x - top.x()) * 1.05, c.y() - h * 0.55), QPointF(x, c.y() - r * 0.02));
        p.drawPath(rib);
    }
    p.setPen(gold(thickness));
    p.drawLine(top, top + QPointF(0, -r * 0.16));
    QPointF shaft_end(c.x(), c.y() + r * 0.82);
    p.drawLine(QPointF(c.x(), c.y() - r * 0.02), shaft_end);
    QPainterPath hook;
    hook.moveTo(shaft_end);
    // The arc's rectangle lies left of the shaft, and its 0° point is shaft_end itself. A -180°
    // sweep turns down and to the left, forming the hook.
    hook.arcTo(QRectF(shaft_end.x() - r * 0.28, shaft_end.y() - r * 0.14, r * 0.28, r * 0.28), 0, -180);
    p.drawPath(hook);
    if (moon) crescent(p, QPointF(c.x() + r * 0.95, top.y() + r * 0.02), r * 0.16, false, GOLD);
}

// --- the pictures ---

QImage home_left() {
    // The picture is drawn for the left side and mirrored for the right.
    const int w = 900, h = 242;
    QImage image = canvas(w, h);
    QPainter p(&image);
    begin(p);
    night_sky(p, image.rect(), 11, 140, QPointF(w * 0.18, h * 0.3), h * 1.3);
    crescent(p, QPointF(w * 0.12, h * 0.34), 30, false, GOLD);
    sparkle(p, QPointF(w * 0.26, h * 0.2), 9, TEXT);
    sparkle(p, QPointF(w * 0.05, h * 0.72), 6, GOLD);
    double base = h * 0.86;
    // Scrollwork sweeping toward the name in the middle of the band.
    p.setBrush(Qt::NoBrush);
    p.setPen(gold(2));
    QPainterPath scroll;
    scroll.moveTo(w * 0.02, base - 22);
    scroll.cubicTo(w * 0.2, base - 70, w * 0.22, base - 10, w * 0.29, base - 24);
    p.drawPath(scroll);
    p.setPen(gold(1.2, 150));
    p.drawPath(scroll.translated(0, 10));
    // A colonnade of arches, smaller toward the centre of the band.
    double x = w * 0.3;
    double aw = 92;
    while (x + aw < w - 10) {
        double ah = aw * 1.35;
        QRectF r(x, base - ah, aw, ah);
        p.setBrush(alpha(PANEL, 200));
        p.setPen(line(2.2));
        p.drawPath(arch(r.adjusted(-6, -6, 6, 0)));
        p.setPen(gold(2.4));
        p.setBrush(alpha(SELECTED, 90));
        p.drawPath(arch(r));
        p.setPen(gold(1, 160));
        // A thin mullion runs from the spring line of the arch (one half-width below its top) down
        // to the ground.
        p.drawLine(QPointF(r.center().x(), r.top() + r.width() * 0.5), QPointF(r.center().x(), base));
        x += aw + 18;
        aw *= 0.84;
    }
    ground(p, base, 0, w);
    p.end();
    return image;
}

// Flipping horizontally gives the same sky and colonnade facing the other way.
QImage home_right() { return home_left().mirrored(true, false); }

QImage emblem() {
    QImage image = canvas(248, 200);
    QPainter p(&image);
    begin(p);
    QRadialGradient halo(QPointF(124, 86), 110);
    halo.setColorAt(0, alpha(SELECTED, 200));
    halo.setColorAt(1, alpha(SELECTED, 0));
    p.fillRect(image.rect(), halo);
    // The umbrella's top point is 6 pixels left of the halo centre, which leaves room on the right
    // for the moon.
    umbrella(p, QPointF(118, 44), 144, 6, true);
    sparkle(p, QPointF(36, 40), 11, GOLD);
    sparkle(p, QPointF(204, 150), 6, GOLD);
    p.end();
    return image;
}

// Common frame of the three doors: sky, arch, ground.
QImage door(unsigned seed, const std::function<void(QPainter&, const QRectF&)>& motif) {
    const int w = 720, h = 820;
    QImage image = canvas(w, h);
    QPainter p(&image);
    begin(p);
    night_sky(p, image.rect(), seed, 220, QPointF(w / 2.0, h * 0.42), h * 0.6);
    // The opening covers the middle 60% of the width and 72% of the height, and its base is where
    // the ground line is drawn.
    QRectF opening(w * 0.2, h * 0.16, w * 0.6, h * 0.72);
    p.save();
    // The clip limits the inner gradient to the arch shape. It is restored before the motif, so
    // motifs may extend past the arch, as the film strip and staff do.
    p.setClipPath(arch(opening));
    QLinearGradient inside(opening.topLeft(), opening.bottomLeft());
    inside.setColorAt(0, alpha(SELECTED, 150));
    inside.setColorAt(1, alpha(INK, 230));
    p.fillRect(opening, inside);
    p.restore();
    motif(p, opening);
    // The frame is drawn after the motif, so its gold lines cover the edges of the motif.
    arch_frame(p, opening);
    ground(p, opening.bottom(), 0, w);
    p.end();
    return image;
}

QImage door_books() {
    return door(21, [](QPainter& p, const QRectF& r) {
        crescent(p, QPointF(r.center().x(), r.top() + r.width() * 0.3), 34, false, GOLD);
        double base = r.bottom() - 150;
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(0, 1);
        double x = r.left() + 26;
        const QColor fills[] = {PANEL, SELECTED, CARD};
        int i = 0;
        while (x < r.right() - 40) {
            double sw = 26 + 14 * u(rng), sh = 120 + 70 * u(rng);
            // Only the sixth spine leans. It is moved right by 0.2 of its height and the next
            // spine is pushed further along, so the tilted top does not overlap it.
            bool lean = i == 5;
            spine(p, x + (lean ? sh * 0.2 : 0), base, sw, sh, lean ? 12 : 0, fills[i % 3]);
            x += sw + (lean ? sh * 0.26 : 3);
            ++i;
        }
        p.setPen(gold(3));
        p.drawLine(QPointF(r.left(), base), QPointF(r.right(), base));
        p.setPen(line(2));
        p.drawLine(QPointF(r.left(), base + 8), QPointF(r.right(), base + 8));
        open_book(p, QPointF(r.center().x(), r.bottom() - 118), r.width() * 0.78);
    });
}

QImage door_movies() {
    return door(22, [](QPainter& p, const QRectF& r) {
        QPointF c(r.center().x(), r.top() + r.width() * 0.52);
        reel(p, c + QPointF(-r.width() * 0.14, 0), r.width() * 0.24);
        reel(p, c + QPointF(r.width() * 0.22, -r.width() * 0.2), r.width() * 0.15);
        QPainterPath along;
        along.moveTo(r.left() - 60, r.bottom() - 70);
        along.cubicTo(r.left() + r.width() * 0.3, r.bottom() - 40, r.left() + r.width() * 0.4, r.bottom() - 250,
                      r.right() + 60, r.bottom() - 210);
        film_strip(p, along, 58, 7);
        clapper(p, QPointF(r.left() + r.width() * 0.6, r.bottom() - 96), r.width() * 0.24);
    });
}

QImage door_music() {
    return door(23, [](QPainter& p, const QRectF& r) {
        QPointF c(r.center().x(), r.top() + r.width() * 0.56);
        record(p, c, r.width() * 0.33);
        auto y_at = staff(p, r.left() - 80, r.right() + 80, r.bottom() - 120, 13, 26, 260);
        const double xs[] = {0.12, 0.34, 0.58, 0.8};
        for (int i = 0; i < 4; ++i) {
            double x = r.left() + r.width() * xs[i];
            note(p, QPointF(x, y_at(x) + (i % 2 ? -13 : 13)), 34, i % 2 == 1, GOLD);
        }
        sparkle(p, QPointF(r.right() - 40, r.top() + 120), 10, TEXT);
    });
}

// Banners are stretched to the workspace width and 62 pixels.
QImage banner(unsigned seed, const std::function<void(QPainter&, const QRectF&)>& motif) {
    const int w = 1800, h = 100;
    QImage image = canvas(w, h);
    QPainter p(&image);
    begin(p);
    night_sky(p, image.rect(), seed, 160, QPointF(w * 0.5, h * 0.5), w * 0.35);
    // The motif gets the whole banner. The double border lines are drawn afterwards, so they lie
    // on top of it.
    motif(p, QRectF(0, 0, w, h));
    p.setPen(gold(2.4));
    p.drawLine(QPointF(0, 3), QPointF(w, 3));
    p.drawLine(QPointF(0, h - 3), QPointF(w, h - 3));
    p.setPen(line(1.2));
    p.drawLine(QPointF(0, 9), QPointF(w, 9));
    p.drawLine(QPointF(0, h - 9), QPointF(w, h - 9));
    p.end();
    return image;
}

QImage banner_books() {
    return banner(31, [](QPainter& p, const QRectF& r) {
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> u(0, 1);
        const QColor fills[] = {PANEL, SELECTED, CARD};
        double base = r.bottom() - 14;
        for (double x = 30; x < r.width() - 30;) {
            // Leaves a gap 260 wide in the centre for the crescent and sparkles. After the jump, x
            // is exactly 130 from the centre, so the test fails and shelving resumes.
            if (std::abs(x - r.width() / 2) < 130) {
                x = r.width() / 2 + 130;
                continue;
            }
            double sw = 14 + 8 * u(rng), sh = 46 + 26 * u(rng);
            // u < 1, so the index is always 0, 1 or 2.
            spine(p, x, base, sw, sh, 0, fills[int(u(rng) * 3)]);
            // About one step in eight adds a 40-pixel gap between books.
            x += sw + 2 + (u(rng) < 0.12 ? 40 : 0);
        }
        crescent(p, QPointF(r.width() / 2 - 30, r.center().y()), 22, false, GOLD);
        sparkle(p, QPointF(r.width() / 2 + 30, r.center().y() - 10), 10, TEXT);
        sparkle(p, QPointF(r.width() / 2 + 60, r.center().y() + 16), 6, GOLD);
    });
}

QImage banner_movies() {
    return banner(32, [](QPainter& p, const QRectF& r) {
        QPainterPath along;
        along.moveTo(-20, r.center().y());
        along.lineTo(r.width() + 20, r.center().y());
        film_strip(p, along, 50, 24);
        reel(p, QPointF(r.width() / 2, r.center().y()), 34);
    });
}

QImage banner_music() {
    return banner(33, [](QPainter& p, const QRectF& r) {
        auto y_at = staff(p, 0, r.width(), r.center().y(), 9, 10, 600, 190);
        for (double x = 80; x < r.width() - 60; x += 150) {
            // Skips positions within 90 of the centre, where the record is drawn last over the
            // staff.
            if (std::abs(x - r.width() / 2) < 90) continue;
            // k = int(x / 150) gives the sequence -9, 0, +9 for the head offset, and pairs on even
            // k. For example, x = 80 gives k = 0: a pair one line above the middle.
            int k = int(x / 150);
            note(p, QPointF(x, y_at(x) + ((k % 3) - 1) * 9), 22, k % 2 == 0, GOLD);
        }
        record(p, QPointF(r.width() / 2, r.center().y()), 36);
    });
}

// The tag dialog's picture: a luggage label on a string, under the stars.
QImage tags() {
    const int w = 408, h = 520;
    QImage image = canvas(w, h);
    QPainter p(&image);
    begin(p);
    night_sky(p, image.rect(), 41, 120, QPointF(w * 0.5, h * 0.45), h * 0.6);
    p.save();
    // The label is built around its own centre, then placed at (0.52·w, 0.5·h) and tilted 12°
    // counter-clockwise.
    p.translate(w * 0.52, h * 0.5);
    p.rotate(-12);
    QPainterPath label;
    double lw = 190, lh = 280;
    label.moveTo(-lw / 2, -lh / 2 + 60);
    label.lineTo(-lw / 2 + 60, -lh / 2);
    label.lineTo(lw / 2 - 60, -lh / 2);
    label.lineTo(lw / 2, -lh / 2 + 60);
    label.lineTo(lw / 2, lh / 2 - 12);
    label.quadTo(lw / 2, lh / 2, lw / 2 - 12, lh / 2);
    label.lineTo(-lw / 2 + 12, lh / 2);
    label.quadTo(-lw / 2, lh / 2, -lw / 2, lh / 2 - 12);
    label.closeSubpath();
    QLinearGradient fill(0, -lh / 2, 0, lh / 2);
    fill.setColorAt(0, SELECTED);
    fill.setColorAt(1, PANEL);
    p.setBrush(fill);
    p.setPen(gold(4));
    p.drawPath(label);
    p.setPen(gold(1.6, 170));
    p.setBrush(Qt::NoBrush);
    // Scaling about the label's centre (the local origin) gives an inner border 88% as wide and
    // 90% as tall.
    QTransform inset;
    inset.scale(0.88, 0.9);
    p.drawPath(inset.map(label));
    QPointF hole(0, -lh / 2 + 40);
    p.setBrush(INK);
    p.setPen(gold(3));
    p.drawEllipse(hole, 14, 14);
    p.setPen(line(2.5));
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(-lw * 0.3, 40 + i * 34.0), QPointF(lw * (0.3 - 0.12 * i), 40 + i * 34.0));
    sparkle(p, QPointF(0, -20), 30, GOLD);
    p.restore();
    // The string, looping up out of the picture.
    QTransform t;
    t.translate(w * 0.52, h * 0.5);
    t.rotate(-12);
    QPointF knot = t.map(QPointF(0, -140 + 40));
    QPainterPath string;
    string.moveTo(knot);
    string.cubicTo(knot + QPointF(-70, -60), knot + QPointF(-30, -140), knot + QPointF(40, -200));
    p.setPen(gold(2.4));
    p.setBrush(Qt::NoBrush);
    p.drawPath(string);
    crescent(p, QPointF(w * 0.2, h * 0.14), 20, false, GOLD);
    p.end();
    return image;
}

// The brand logo, shown by keeping one pixel in three: strokes are thick so that survives.
QImage verdanel() {
    const int w = 660, h = 240;
    QImage image = canvas(w, h);
    QPainter p(&image);
    begin(p);
    // A leaf inside a gold ring.
    QPointF c(120, 120);
    p.setPen(gold(9));
    p.setBrush(PANEL);
    p.drawEllipse(c, 86, 86);
    QPainterPath leaf;
    leaf.moveTo(c + QPointF(-46, 50));
    leaf.cubicTo(c + QPointF(-60, -20), c + QPointF(0, -60), c + QPointF(52, -56));
    leaf.cubicTo(c + QPointF(56, 4), c + QPointF(20, 56), c + QPointF(-46, 50));
    p.setBrush(SELECTED);
    p.setPen(QPen(TEAL, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(leaf);
    p.drawLine(c + QPointF(-56, 62), c + QPointF(30, -30));
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setBold(true);
    font.setPixelSize(80);
    QPainterPath word;
    // addText places the baseline at y = 152. Filling and stroking the path together makes the
    // letters heavier than the font alone.
    word.addText(236, 152, font, QStringLiteral("Verdanel"));
    p.setPen(QPen(TEXT, 3));
    p.setBrush(TEXT);
    p.drawPath(word);
    p.setPen(gold(7));
    p.drawLine(QPointF(240, 186), QPointF(630, 186));
    p.end();
    return image;
}

// The icon at 16 and 24 pixels, drawn for its size: one- or two-pixel strokes laid on the pixel
// grid, the dome, shaft and hook only (ribs and scallops would blur into a smudge).
QImage small_icon(int size) {
    // Unlike the pictures, the icon starts transparent. The DIB mask marks those zero-alpha
    // corners.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double stroke = size >= 24 ? 2.0 : 1.0;
    // A stroke of odd width is centred on a pixel, an even one on a pixel edge.
    const double snap = stroke == 1.0 ? 0.5 : 0.0;
    const double s = size / 16.0;
    // Scales a 16-grid coordinate, rounds it to whole pixels, then adds the snap. At size 16,
    // at(3) = 3.5; at size 24, at(3) = round(4.5) + 0 = 5 and at(8.5) = round(12.75) = 13.
    auto at = [s, snap](double v) { return std::round(v * s) + snap; };
    // The frame's stroke lies wholly inside the image.
    QRectF tile = stroke == 1.0 ? QRectF(0.5, 0.5, size - 1, size - 1) : QRectF(1, 1, size - 2, size - 2);
    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0, QColor(0x0f, 0x33, 0x2e));
    fill.setColorAt(1, INK);
    p.setBrush(fill);
    p.setPen(QPen(GOLD, stroke));
    p.drawRoundedRect(tile, 3 * s, 3 * s);
    // Dome: a half ellipse over a straight hem.
    double left = at(3), right = at(13), hem = at(8.5), top = at(3.5);
    QPainterPath dome;
    dome.moveTo(left, hem);
    dome.cubicTo(left, top - 0.2 * s, right, top - 0.2 * s, right, hem);
    dome.closeSubpath();
    p.setBrush(SELECTED);
    p.setPen(QPen(GOLD, stroke, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawPath(dome);
    // Shaft and hook.
    double x = at(8);
    p.setPen(QPen(GOLD, stroke, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(x, hem), QPointF(x, at(12)));
    QPainterPath hook;
    hook.moveTo(x, at(12));
    hook.quadTo(QPointF(x, at(13.5)), QPointF(at(6.5), at(13)));
    p.setPen(QPen(GOLD, stroke, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(hook);
    // The finial.
    p.setPen(QPen(GOLD, stroke, Qt::SolidLine, Qt::FlatCap));
    // The finial's top end is held at or below y = 1, so it cannot start above the image.
    p.drawLine(QPointF(x, top - 0.2 * s), QPointF(x, std::max(1.0, at(2))));
    p.end();
    return image;
}

QImage icon_image(int size) {
    // Sizes of 24 and below use the grid-snapped version; larger sizes scale a 256-unit drawing.
    if (size <= 24) return small_icon(size);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    begin(p);
    double s = size / 256.0;
    p.scale(s, s);
    QRectF tile(8, 8, 240, 240);
    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0, QColor(0x0f, 0x33, 0x2e));
    fill.setColorAt(1, INK);
    p.setBrush(fill);
    // The 32-pixel icon gets thicker strokes, since scaling by 0.125 turns 14 units into 1.75
    // pixels. At 48 and above, 8 units is enough.
    p.setPen(gold(size < 40 ? 14 : 8));
    p.drawRoundedRect(tile, 44, 44);
    umbrella(p, QPointF(128, 62), 180, size < 40 ? 16 : 10, false);
    p.end();
    return image;
}

// Both helpers write little-endian, as the icon file format requires.
void put16(QByteArray& b, int v) {
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}
void put32(QByteArray& b, quint32 v) {
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xff));
}

// One icon image as a DIB: 32-bit BGRA rows bottom-up, then the 1-bit AND mask.
QByteArray dib(const QImage& source) {
    // Converts to straight (non-premultiplied) ARGB, because the icon stores unscaled colour with
    // alpha.
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    int n = image.width();
    QByteArray b;
    // The 40-byte info header. The height is doubled because the colour rows and the mask rows
    // follow each other. Then planes 1, 32 bits, no compression, and zero for the size, resolution
    // and palette fields.
    put32(b, 40);
    put32(b, n);
    put32(b, n * 2);
    put16(b, 1);
    put16(b, 32);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    for (int y = n - 1; y >= 0; --y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        // A QRgb holds 0xAARRGGBB, so writing it little-endian gives B, G, R, A bytes.
        for (int x = 0; x < n; ++x) put32(b, row[x]);
    }
    // Mask rows are padded to 32 bits: 16 pixels take 4 bytes, and 48 pixels need 6 bytes, padded
    // to 8.
    int stride = ((n + 31) / 32) * 4;
    for (int y = n - 1; y >= 0; --y) {
        QByteArray mask(stride, 0);
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < n; ++x)
            if (qAlpha(row[x]) == 0) mask[x / 8] = char(mask[x / 8] | (0x80 >> (x % 8)));
        b.append(mask);
    }
    return b;
}

// An .ico with the small sizes as DIBs and the large one as PNG, as Windows expects.
QByteArray icon_file() {
    const int sizes[] = {16, 24, 32, 48, 64, 256};
    std::vector<QByteArray> data;
    for (int size : sizes) {
        QImage image = icon_image(size);
        if (size >= 256) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            data.push_back(png);
        } else {
            data.push_back(dib(image));
        }
    }
    QByteArray out;
    put16(out, 0);
    put16(out, 1);
    put16(out, int(data.size()));
    // Data starts after the 6-byte header and one 16-byte entry per image: 6 + 16·6 = 102 for the
    // six sizes.
    quint32 offset = 6 + 16 * quint32(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        // A width or height byte of 0 means 256. The colour-count and reserved bytes that follow
        // are zero.
        out.append(char(sizes[i] >= 256 ? 0 : sizes[i]));
        out.append(char(sizes[i] >= 256 ? 0 : sizes[i]));
        out.append(char(0));
        out.append(char(0));
        put16(out, 1);
        put16(out, 32);
        put32(out, quint32(data[i].size()));
        put32(out, offset);
        offset += quint32(data[i].size());
    }
    for (const QByteArray& d : data) out.append(d);
    return out;
}

bool save(const QDir& dir, const char* name, const QImage& image) {
    QString path = dir.filePath(QString::fromLatin1(name));
    // Opaque RGB: the program drops transparency anyway.
    if (!image.convertToFormat(QImage::Format_RGB32).save(path, "PNG", 9)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* USAGE = "OUTPUT_FOLDER";
    // If the shared option check returns a status, main exits with it before anything else runs.
    if (auto status = ombrelis::tools::check_options(argc, argv, USAGE)) return *status;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s %s\n", argv[0], USAGE);
        return 2;
    }
    // The offscreen platform lets the tool run without a display. A value already set in the
    // environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The application object must exist before fonts are used, as the logo's text path needs it.
    QGuiApplication app(argc, argv);
    QDir dir(QString::fromLocal8Bit(argv[1]));
    // mkpath(".") creates the output folder along with any missing parents.
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    // The && chain stops at the first failed save, so later pictures are neither drawn nor
    // written, and main returns 1.
    bool ok = save(dir, "home-left.png", home_left()) && save(dir, "home-right.png", home_right()) &&
              save(dir, "emblem.png", emblem()) && save(dir, "door-books.png", door_books()) &&
              save(dir, "door-movies.png", door_movies()) && save(dir, "door-music.png", door_music()) &&
              save(dir, "banner-books.png", banner_books()) && save(dir, "banner-movies.png", banner_movies()) &&
              save(dir, "banner-music.png", banner_music()) && save(dir, "tags.png", tags()) &&
              save(dir, "verdanel.png", verdanel());
    if (!ok) return 1;
    QFile ico(dir.filePath(QStringLiteral("Ombrelis.ico")));
    // The icon is written only after every PNG file has been saved. A failed open or write returns
    // 1.
    if (!ico.open(QIODevice::WriteOnly) || ico.write(icon_file()) < 0) {
        std::fprintf(stderr, "cannot write Ombrelis.ico\n");
        return 1;
    }
    return 0;
}
