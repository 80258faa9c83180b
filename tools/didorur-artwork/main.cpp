// SPDX-License-Identifier: GPL-3.0-or-later
// Draws every picture of the launcher's window and splash screens, and the sample hint pictures
// the tests and screenshots serve. Deterministic: the same build draws the same pixels.
//
// Usage: didorur-artwork <launcher image folder> [<sample hint picture folder>]

#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

// Small deterministic generator, so that redrawing gives identical files.
class TRandom
{
public:
    // A zero state would stay zero through every shift and xor below, so seed 0 is replaced by 1
    // and gives the same sequence as seed 1.
    explicit TRandom(std::uint32_t seed)
        : m_state(seed ? seed : 1)
    {}
    // Xorshift step: a state that is not zero never becomes zero. The shift counts and their order
    // fix the whole sequence, so changing one of them redraws every picture that uses random
    // numbers.
    double next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        // The state lies between 1 and 2^32 - 1, so the result is above 0 and below 1. From seed 1
        // the first state is 270369, which gives about 0.000063.
        return static_cast<double>(m_state) / 4294967296.0;
    }
    // Takes exactly one number from the sequence. An extra or missing call shifts every later
    // value of the same generator, and with it everything drawn from those values.
    double range(double low, double high) { return low + (high - low) * next(); }

private:
    std::uint32_t m_state;
};

// Target of save() when no folder is passed. A default argument is evaluated at each call, so main
// must set this before the first picture is saved.
QString g_folder;
// Counts the pictures that could not be written. A failed write does not stop the run; main turns
// the count into the exit code at the end.
int g_failures = 0;

// Every picture starts here, fully transparent. The fill is needed because a new QImage holds
// uninitialised pixels, and what a drawing leaves uncovered must come out clear. Premultiplied
// alpha is the format QPainter blends into fastest.
QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Writes one picture, replacing a file of the same name. Errors go to standard error and to
// g_failures instead of a return value, so callers can list their pictures one after the other
// without checks.
void save(const QImage& image, const QString& name, const QString& folder = g_folder)
{
    const QString path = QDir(folder).filePath(name);
    const bool jpeg = name.endsWith(QLatin1String(".jpg"));
    // JPEG stores no alpha, so that path drops it. The one picture saved as .jpg fills its whole
    // canvas with an opaque sky first, so it loses nothing. The others become plain ARGB32 and
    // keep their transparency.
    const QImage out =
        jpeg ? image.convertToFormat(QImage::Format_RGB32) : image.convertToFormat(QImage::Format_ARGB32);
    // With a null format Qt picks the writer from the file name's extension. -1 asks for the
    // writer's default quality.
    if (!out.save(path, nullptr, jpeg ? 90 : -1)) {
        QTextStream(stderr) << "cannot write " << path << "\n";
        ++g_failures;
    }
}

// Sizes are in pixels and not points, so the lettering does not depend on the screen's resolution.
// If the family is not installed Qt substitutes another one, and the letter shapes then depend on
// the machine's fonts.
QFont font(const QString& family, double pixels, bool bold = true, double spacing = 0)
{
    QFont result(family);
    // Pixel sizes are whole numbers in QFont, so fractions are rounded, halves away from zero:
    // 10.5 becomes 11 and 32.3 becomes 32.
    result.setPixelSize(static_cast<int>(std::lround(pixels)));
    result.setBold(bold);
    result.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    // Hinting would pull the outlines to the pixel grid; the letters are used as paths and should
    // keep their true shape.
    result.setHintingPreference(QFont::PreferNoHinting);
    return result;
}

// A text as a path centred on (cx, baseline).
QPainterPath textPath(const QString& text, const QFont& f, double cx, double baseline)
{
    QPainterPath path;
    path.addText(0, 0, f, text);
    // The box of the visible outlines is what gets centred, not the advance width, so the letter
    // spacing after the last character does not push the text to the left.
    const QRectF box = path.boundingRect();
    // The text was laid out with its baseline at 0, so moving it by `baseline` puts the baseline
    // there whatever the height of the letters.
    path.translate(cx - box.center().x(), baseline);
    return path;
}

// Gold lettering with a dark outline and a soft shadow.
void drawGoldText(QPainter& p, const QPainterPath& path, double outline = 2.0)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 120));
    // The shadow is painted first and without a pen, two pixels down, so that the lettering covers
    // all of it but its lower rim.
    p.drawPath(path.translated(0, 2));
    // The stroke is centred on the outline and painted over the fill, so half its width covers the
    // gold: an outline of 2.2 takes 1.1 pixels from each edge of a letter.
    p.setPen(QPen(QColor(30, 16, 6), outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QRectF box = path.boundingRect();
    // The gradient spans the path's own box, so the light and dark bands fall at the same relative
    // height for any text size. The steep change between 0.45 and 0.55 is what looks like polished
    // metal.
    QLinearGradient gold(box.topLeft(), box.bottomLeft());
    gold.setColorAt(0.0, QColor(255, 241, 190));
    gold.setColorAt(0.45, QColor(233, 190, 96));
    gold.setColorAt(0.55, QColor(182, 128, 44));
    gold.setColorAt(1.0, QColor(236, 196, 110));
    p.setBrush(gold);
    p.drawPath(path);
    p.restore();
}

// A ridge line by midpoint displacement between x = 0 and x = width.
std::vector<double> ridge(int width, double base, double roughness, double amplitude, std::uint32_t seed)
{
    // The smallest power of two that is not below the width, for example 1024 for 850 and 256 for
    // 196. Halving the step then gives whole indexes down to a step of 1.
    int size = 1;
    while (size < width)
        size *= 2;
    // One element more than `size`, because both ends, index 0 and index `size`, are fixed points
    // of the subdivision.
    std::vector<double> heights(static_cast<std::size_t>(size) + 1, base);
    TRandom random(seed);
    heights.front() = base + random.range(-amplitude, amplitude);
    heights.back() = base + random.range(-amplitude, amplitude);
    double spread = amplitude;
    // Each pass fills the points halfway between those already set. With a size of 8, step 8 sets
    // index 4, step 4 sets 2 and 6, and step 2 sets 1, 3, 5 and 7. Going from coarse to fine
    // guarantees that both neighbours are final when they are averaged.
    for (int step = size; step > 1; step /= 2) {
        for (int i = step / 2; i < size; i += step)
            heights[static_cast<std::size_t>(i)] =
                (heights[static_cast<std::size_t>(i - step / 2)] + heights[static_cast<std::size_t>(i + step / 2)]) / 2
                + random.range(-spread, spread);
        // Finer points move less. With a roughness below 1 no height strays from the base by more
        // than amplitude * (1 + 1 / (1 - roughness)): base 352, amplitude 16 and roughness 0.5
        // stay within 304 to 400.
        spread *= roughness;
    }
    // Cuts the surplus up to the power of two and keeps the indexes 0 to width inclusive. Callers
    // that look up the ground under a tree rely on index `width` being valid.
    heights.resize(static_cast<std::size_t>(width) + 1);
    return heights;
}

// Closes a ridge line along y = height, so that filling it paints everything below the ridge. One
// element is one pixel in x. The list must not be empty, since size() - 1 would wrap around.
QPainterPath ridgePath(const std::vector<double>& heights, int height)
{
    QPainterPath path;
    path.moveTo(0, height);
    for (std::size_t x = 0; x < heights.size(); ++x)
        path.lineTo(static_cast<double>(x), heights[x]);
    path.lineTo(static_cast<double>(heights.size() - 1), height);
    path.closeSubpath();
    return path;
}

// baseY is the foot of the trunk and the tree grows upwards from it, with all its proportions
// taken from the height.
void drawPine(QPainter& p, double x, double baseY, double height, const QColor& colour)
{
    QPainterPath tree;
    const int tiers = 4;
    for (int i = 0; i < tiers; ++i) {
        // Tiers start 0.2 of the height apart but are 0.42 high, so each overlaps the next. For a
        // height of 50 with its foot at 400, the first runs from 350 to 371 and is 8 wide to each
        // side; the last runs from 380 to 401 and is 15.5 wide to each side.
        const double top = baseY - height + i * height * 0.2;
        const double bottom = top + height * 0.42;
        const double halfWidth = height * (0.16 + 0.05 * i);
        tree.moveTo(x, top);
        tree.lineTo(x + halfWidth, bottom);
        tree.lineTo(x - halfWidth, bottom);
        tree.closeSubpath();
    }
    tree.addRect(QRectF(x - height * 0.03, baseY - height * 0.15, height * 0.06, height * 0.15));
    p.fillPath(tree.simplified(), colour);
}

// A disc of light that fades out to its rim. It leaves the painter with no pen and with its
// gradient as the brush: callers set their own brush afterwards, and several count on the pen
// being off.
void glow(QPainter& p, const QPointF& centre, double radius, const QColor& colour)
{
    QRadialGradient gradient(centre, radius);
    QColor transparent = colour;
    transparent.setAlpha(0);
    gradient.setColorAt(0.0, colour);
    gradient.setColorAt(1.0, transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawEllipse(centre, radius, radius);
}

// ---------------------------------------------------------------------------------------------
// Window background: a castle on a crag under a moonlit sky, misty mountains, a dark pine forest.

void drawCastle(QPainter& p, double cx, double groundY, double scale, const QColor& stone, bool lit)
{
    // Draws one tower, with x as its middle and the roof standing out 2 units on both sides. All
    // lengths come in already multiplied by the scale.
    auto tower = [&](double x, double width, double height, double roofHeight) {
        QPainterPath path;
        path.addRect(QRectF(x - width / 2, groundY - height, width, height));
        QPainterPath roof;
        roof.moveTo(x - width / 2 - 2 * scale, groundY - height);
        roof.lineTo(x, groundY - height - roofHeight);
        roof.lineTo(x + width / 2 + 2 * scale, groundY - height);
        roof.closeSubpath();
        // Wall and roof are joined into one shape before filling, so that antialiasing leaves no
        // faint seam along the edge they share.
        p.fillPath(path.united(roof), stone);
        if (lit) {
            // The windows start 10 and 26 units below the top of the tower wall and are 4.5 high,
            // so a lit tower has to be higher than 30.5 units. The lowest one here is 40.
            for (int i = 0; i < 2; ++i) {
                const QRectF window(x - 1.2 * scale, groundY - height + (10 + i * 16) * scale, 2.4 * scale,
                                    4.5 * scale);
                // The halo goes first; painted afterwards it would tint the window.
                glow(p, window.center(), 7 * scale, QColor(255, 170, 70, 90));
                p.fillRect(window, QColor(255, 196, 110));
            }
        }
    };
    // Curtain wall with battlements.
    QPainterPath wall;
    // Wall and battlements share one path under the odd-even rule, where an overlap would become a
    // hole. The battlements start at 30 units and are 4 high, so they end exactly on the wall's
    // top at 26. The loop places twelve, the last reaching half a unit past the wall's end.
    wall.addRect(QRectF(cx - 46 * scale, groundY - 26 * scale, 92 * scale, 26 * scale));
    for (double x = cx - 46 * scale; x < cx + 46 * scale; x += 8 * scale)
        wall.addRect(QRectF(x, groundY - 30 * scale, 4.5 * scale, 4 * scale));
    p.fillPath(wall, stone);
    // The towers must follow the wall. The second windows of the two outer towers begin 18 and 14
    // units above the ground, below the wall's top at 26, and the wall would hide them.
    tower(cx - 44 * scale, 14 * scale, 44 * scale, 16 * scale);
    tower(cx + 44 * scale, 14 * scale, 40 * scale, 15 * scale);
    tower(cx - 12 * scale, 18 * scale, 66 * scale, 22 * scale);
    tower(cx + 14 * scale, 12 * scale, 80 * scale, 26 * scale);
    // Banner on the high tower.
    QPainterPath banner;
    // 106 is the 80 units of the highest tower plus the 26 of its roof; the banner starts 2 units
    // above that tip. A change to that tower's size has to be repeated here.
    const double top = groundY - 106 * scale - 2 * scale;
    banner.moveTo(cx + 14 * scale, top);
    banner.lineTo(cx + 14 * scale, top - 12 * scale);
    banner.lineTo(cx + 26 * scale, top - 9 * scale);
    banner.lineTo(cx + 14 * scale, top - 6 * scale);
    p.setPen(QPen(stone, 1.0 * scale));
    p.setBrush(QColor(120, 24, 30));
    p.drawPath(banner);
    // The background's mist is drawn after the castle and sets no pen of its own, so the banner's
    // outline pen must not be left on.
    p.setPen(Qt::NoPen);
    if (lit) {
        // Gate light.
        QPainterPath gate;
        gate.moveTo(cx - 3.5 * scale, groundY);
        gate.lineTo(cx - 3.5 * scale, groundY - 6 * scale);
        // Qt counts angles counter-clockwise from the right, so starting at 180 and sweeping by
        // -180 runs from the left over the top to the right. The circle's centre lies at groundY -
        // 6, the height where the straight left side ended.
        gate.arcTo(QRectF(cx - 3.5 * scale, groundY - 9.5 * scale, 7 * scale, 7 * scale), 180, -180);
        gate.lineTo(cx + 3.5 * scale, groundY);
        gate.closeSubpath();
        glow(p, QPointF(cx, groundY - 4 * scale), 12 * scale, QColor(255, 150, 60, 90));
        p.fillPath(gate, QColor(230, 150, 70));
    }
}

// Paints strictly from back to front, each layer covering parts of the ones before. Most random
// layers have a generator and seed of their own, so a change in the number of clouds, for example,
// leaves the trees and embers where they were.
QImage drawBackground()
{
    const int w = 850;
    const int h = 450;
    QImage image = canvas(w, h);
    // Declared after the image so that it is destroyed first: a painter must not outlive the
    // device it paints on.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Sky.
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0.0, QColor(6, 8, 20));
    sky.setColorAt(0.35, QColor(18, 20, 46));
    sky.setColorAt(0.58, QColor(46, 36, 72));
    // The brightest band sits at 0.70 of the height, y = 315, so the glow lies low behind the
    // mountains.
    sky.setColorAt(0.70, QColor(92, 58, 78));
    sky.setColorAt(0.78, QColor(60, 40, 62));
    sky.setColorAt(1.0, QColor(14, 12, 22));
    p.fillRect(0, 0, w, h, sky);

    // Stars.
    TRandom random(7);
    for (int i = 0; i < 260; ++i) {
        const double x = random.range(0, w);
        const double y = random.range(0, h * 0.55);
        // One number picks the class, about 93 in 100 stars being small, and a second picks the
        // size. Either way a star uses the same count of numbers.
        const double size = random.next() < 0.93 ? random.range(0.4, 1.0) : random.range(1.1, 1.7);
        // Stars fade towards the horizon. The lowest possible y is 247.5 and the divisor 270,
        // which leaves about 0.083 of the brightness, an alpha of roughly 5 to 19. The result
        // stays within 0 to 255 with these numbers.
        const int alpha = static_cast<int>(random.range(70, 230) * (1.0 - y / (h * 0.6)));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 230, 255, qBound(0, alpha, 255)));
        p.drawEllipse(QPointF(x, y), size, size);
    }

    // Moon with its halo.
    const QPointF moon(655, 92);
    glow(p, moon, 150, QColor(160, 150, 210, 60));
    glow(p, moon, 70, QColor(230, 220, 255, 70));
    // The gradient's centre is shifted up and to the left of the moon's, which makes the disc look
    // round. Past its radius of 42 the last colour simply continues, which happens at the lower
    // right edge.
    QRadialGradient moonFace(moon + QPointF(-8, -8), 42);
    moonFace.setColorAt(0, QColor(252, 248, 232));
    moonFace.setColorAt(1, QColor(206, 200, 186));
    p.setBrush(moonFace);
    p.drawEllipse(moon, 34, 34);
    p.setBrush(QColor(170, 165, 160, 70));
    p.drawEllipse(moon + QPointF(-10, 6), 7, 6);
    p.drawEllipse(moon + QPointF(9, -9), 5, 4);
    p.drawEllipse(moon + QPointF(12, 12), 4, 3);

    // Thin clouds drifting across.
    TRandom cloudRandom(21);
    for (int i = 0; i < 14; ++i) {
        const QPointF centre(cloudRandom.range(-50, w + 50), cloudRandom.range(60, 190));
        const double rx = cloudRandom.range(80, 190);
        const double ry = cloudRandom.range(8, 18);
        QRadialGradient cloud(centre, rx);
        cloud.setColorAt(0, QColor(120, 100, 140, 70));
        cloud.setColorAt(1, QColor(120, 100, 140, 0));
        p.save();
        // Flattens the round cloud and its gradient about the cloud's own centre. Without the two
        // translations the scaling would work from the top of the picture and pull the cloud
        // upwards. With rx 100 and ry 10 the circle becomes 10 high to each side.
        p.translate(centre);
        p.scale(1.0, ry / rx);
        p.translate(-centre);
        p.setBrush(cloud);
        p.drawEllipse(centre, rx, rx);
        p.restore();
    }

    // Far and middle mountain ranges, lighter with distance.
    p.fillPath(ridgePath(ridge(w, 215, 0.62, 80, 3), h), QColor(52, 44, 78));
    QLinearGradient haze(0, 200, 0, 320);
    haze.setColorAt(0, QColor(140, 100, 130, 0));
    haze.setColorAt(1, QColor(140, 100, 130, 90));
    // The haze lies over the far range and under the middle one, so it pales the far mountains
    // alone.
    p.fillRect(0, 200, w, 120, haze);
    p.fillPath(ridgePath(ridge(w, 282, 0.52, 40, 11), h), QColor(33, 28, 52));

    // The crag and its castle.
    QPainterPath crag;
    crag.moveTo(120, h);
    crag.cubicTo(150, 330, 170, 262, 206, 246);
    crag.lineTo(300, 244);
    crag.cubicTo(326, 262, 344, 320, 380, h);
    crag.closeSubpath();
    p.fillPath(crag, QColor(22, 19, 36));
    // The castle has the colour of the crag, so both read as one silhouette. Its ground line, 248,
    // is slightly below the crag's top at 244 to 246, which sinks the foot of the wall into the
    // rock.
    drawCastle(p, 254, 248, 1.0, QColor(22, 19, 36), true);

    // Mist in front of the mountains.
    TRandom mistRandom(5);
    for (int i = 0; i < 10; ++i) {
        const QPointF centre(mistRandom.range(0, w), mistRandom.range(300, 340));
        const double rx = mistRandom.range(120, 260);
        QRadialGradient mist(centre, rx);
        mist.setColorAt(0, QColor(170, 150, 190, 55));
        mist.setColorAt(1, QColor(170, 150, 190, 0));
        p.save();
        p.translate(centre);
        // The same flattening as for the clouds, with a fixed ratio: a bank 200 wide to each side
        // is 32 high to each side.
        p.scale(1.0, 0.16);
        p.translate(-centre);
        p.setBrush(mist);
        p.drawEllipse(centre, rx, rx);
        p.restore();
    }

    // Near hills and the pine forest.
    const std::vector<double> hills = ridge(w, 352, 0.5, 16, 17);
    // The heights are kept in a variable because the trees below are placed on the very same line.
    p.fillPath(ridgePath(hills, h), QColor(14, 13, 22));
    TRandom treeRandom(31);
    for (int i = 0; i < 110; ++i) {
        const double x = treeRandom.range(-10, w + 10);
        // Trees may stand up to 10 pixels outside the picture, so that the edges show cut-off
        // trees too; those use the height at the nearest edge. An x of -6 gives index 0 and 857
        // gives 850, the last valid one. The clamp comes before the cast because a negative double
        // cannot be converted to an unsigned index.
        const std::size_t index = static_cast<std::size_t>(qBound(0.0, x, static_cast<double>(w)));
        // y grows downwards, so the foot is planted 4 to 30 pixels below the ridge line and no
        // trunk hangs in the air.
        const double base = hills[index] + treeRandom.range(4, 30);
        drawPine(p, x, base, treeRandom.range(26, 62), QColor(10, 10, 17));
    }
    QLinearGradient ground(0, 380, 0, h);
    ground.setColorAt(0, QColor(8, 8, 14, 0));
    ground.setColorAt(1, QColor(6, 6, 10, 235));
    p.fillRect(0, 380, w, h - 380, ground);

    // Embers rising from the forest.
    TRandom emberRandom(41);
    for (int i = 0; i < 40; ++i) {
        const QPointF centre(emberRandom.range(0, w), emberRandom.range(300, 440));
        glow(p, centre, emberRandom.range(2.5, 5.0), QColor(255, 160, 70, 150));
        // The pen is still off from glow(), so the spark is a bare dot in the middle of its halo.
        p.setBrush(QColor(255, 214, 150, 220));
        p.drawEllipse(centre, 0.7, 0.7);
    }

    // Vignette.
    QRadialGradient vignette(QPointF(w / 2.0, h * 0.45), w * 0.72);
    // Clear up to 0.55 of the radius of 612, about 337 pixels from the centre. The lower corners
    // are about 492 pixels away, 0.80 of the radius, so they get an alpha near 96; the full 170
    // lies outside the picture.
    vignette.setColorAt(0.55, QColor(0, 0, 0, 0));
    vignette.setColorAt(1.0, QColor(0, 0, 0, 170));
    p.fillRect(0, 0, w, h, vignette);
    return image;
}

// ---------------------------------------------------------------------------------------------
// Game and launcher logos (package tile picture and splash pictures), 196 x 152.

void drawCrest(QPainter& p, const QPointF& centre, double radius, const QColor& field)
{
    // Outer ring, gold.
    QRadialGradient ring(centre + QPointF(-radius * 0.3, -radius * 0.3), radius * 1.4);
    ring.setColorAt(0, QColor(255, 236, 170));
    ring.setColorAt(0.5, QColor(200, 150, 60));
    ring.setColorAt(1, QColor(110, 72, 24));
    p.setPen(QPen(QColor(40, 22, 8), 1.5));
    p.setBrush(ring);
    p.drawEllipse(centre, radius, radius);
    // Field.
    QRadialGradient inner(centre + QPointF(0, -radius * 0.3), radius);
    inner.setColorAt(0, field.lighter(150));
    inner.setColorAt(1, field.darker(180));
    p.setPen(QPen(QColor(40, 22, 8), 1.2));
    p.setBrush(inner);
    // A field of 0.80 of the radius leaves the gold ring visible: 6.8 pixels wide for a radius of
    // 34.
    p.drawEllipse(centre, radius * 0.80, radius * 0.80);
    // Crossed swords behind a rune "D".
    p.save();
    p.translate(centre);
    // Both swords are drawn upright around the origin and turned by 38 degrees to either side. The
    // inner save and restore let the second one start upright again instead of adding its turn to
    // the first.
    for (int side : {-1, 1}) {
        p.save();
        p.rotate(side * 38);
        QPainterPath blade;
        blade.moveTo(0, -radius * 0.72);
        blade.lineTo(radius * 0.07, -radius * 0.58);
        blade.lineTo(radius * 0.07, radius * 0.42);
        blade.lineTo(-radius * 0.07, radius * 0.42);
        blade.lineTo(-radius * 0.07, -radius * 0.58);
        blade.closeSubpath();
        // The gradient is given in the sword's own turned coordinates, so the light edge runs
        // along the blade at both angles.
        QLinearGradient steel(-radius * 0.07, 0, radius * 0.07, 0);
        steel.setColorAt(0, QColor(230, 232, 240));
        steel.setColorAt(1, QColor(120, 126, 140));
        p.setPen(QPen(QColor(20, 20, 28), 0.8));
        p.setBrush(steel);
        p.drawPath(blade);
        p.setBrush(QColor(200, 150, 60));
        // The guard starts at 0.40 of the radius and the blade ends at 0.42, so the guard covers
        // the joint. It keeps the blade's dark pen, as does the grip below it.
        p.drawRect(QRectF(-radius * 0.22, radius * 0.40, radius * 0.44, radius * 0.07));
        p.setBrush(QColor(70, 40, 20));
        p.drawRect(QRectF(-radius * 0.05, radius * 0.47, radius * 0.10, radius * 0.22));
        p.restore();
    }
    p.restore();
    // The baseline lies a third of the radius below the centre, so that the capital letter appears
    // centred in height; textPath centres across only.
    const QPainterPath rune = textPath(QStringLiteral("D"), font(QStringLiteral("Liberation Serif"), radius * 0.95),
                                       centre.x(), centre.y() + radius * 0.33);
    drawGoldText(p, rune, 1.6);
}

// Draws one card. `launcher` selects the colours of the sky and the seeds of hills and trees,
// while `field` colours the crest alone, so cards with the same flag and field differ just in the
// subtitle.
QImage drawLogoCard(const QString& subtitle, const QColor& field, bool launcher)
{
    const int w = 196;
    const int h = 152;
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Card with its own small sky, so the picture reads as key art.
    const QRectF card(1.5, 1.5, w - 3, h - 3);
    QPainterPath shape;
    shape.addRoundedRect(card, 9, 9);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, launcher ? QColor(16, 22, 44) : QColor(40, 12, 16));
    sky.setColorAt(0.6, launcher ? QColor(40, 50, 92) : QColor(104, 40, 30));
    sky.setColorAt(1, QColor(12, 10, 16));
    p.fillPath(shape, sky);
    p.save();
    // Keeps the glow, the hills and the trees inside the rounded corners, which must stay
    // transparent.
    p.setClipPath(shape);
    glow(p, QPointF(w / 2.0, 62), 90, launcher ? QColor(120, 150, 255, 70) : QColor(255, 140, 60, 80));
    const std::vector<double> hills = ridge(w, 118, 0.5, 10, launcher ? 5 : 9);
    p.fillPath(ridgePath(hills, h), QColor(14, 12, 20));
    TRandom random(launcher ? 3 : 8);
    for (int i = 0; i < 16; ++i) {
        const double x = random.range(0, w);
        drawPine(p, x, hills[static_cast<std::size_t>(qBound(0.0, x, double(w)))] + 14, random.range(14, 26),
                 QColor(9, 8, 14));
    }
    // Lifts the clip before the border is drawn. The border's stroke is centred on the same shape,
    // and its outer half would be cut off otherwise.
    p.restore();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(196, 156, 82), 1.6));
    p.drawPath(shape);
    p.setPen(QPen(QColor(0, 0, 0, 160), 1.0));
    p.drawRoundedRect(card.adjusted(2.5, 2.5, -2.5, -2.5), 7, 7);

    drawCrest(p, QPointF(w / 2.0, 48), 34, field);
    drawGoldText(
        p, textPath(QStringLiteral("DIDORUR"), font(QStringLiteral("Liberation Serif"), 29, true, 1.5), w / 2.0, 113),
        2.2);
    // The text is not fitted to the card: a subtitle much longer than the present ones would run
    // over the border and needs a smaller size or spacing.
    const QPainterPath sub = textPath(subtitle, font(QStringLiteral("Liberation Sans"), 10.5, true, 2.2), w / 2.0, 134);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 170));
    p.drawPath(sub.translated(0, 1));
    p.setBrush(QColor(232, 226, 196));
    p.drawPath(sub);
    return image;
}

// Makes the greyed-out twin of a picture: darker, slightly blue, with the same outline, since the
// alpha of each pixel is kept.
QImage disabledVersion(const QImage& source)
{
    // Plain ARGB32 holds colours not multiplied by alpha, so they can be changed on their own, and
    // each pixel is one QRgb as the cast below needs. The source stays untouched.
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            // The factor keeps the values low enough that the raised blue fits in a byte: 255
            // gives 158, and 164 for blue. A red of (178, 40, 36) has a grey of 86 and ends as
            // (53, 53, 55).
            const int grey = static_cast<int>(qGray(pixel) * 0.62);
            line[x] = qRgba(grey, grey, static_cast<int>(grey * 1.04), qAlpha(pixel));
        }
    }
    return image;
}

// ---------------------------------------------------------------------------------------------
// Buttons, icons and the small controls.

QImage drawButton(const QColor& base, int state) // 0 idle, 1 hover, 2 pressed
{
    QImage image = canvas(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QColor top = base.lighter(state == 1 ? 150 : 128);
    QColor bottom = base.darker(state == 1 ? 125 : 150);
    // Swapping light and dark turns the lighting over, so the pressed button looks sunk in instead
    // of raised. The gloss is left out below for the same reason.
    if (state == 2)
        std::swap(top, bottom);
    // Half-pixel edges put the centre of a one-pixel pen in the middle of a pixel, so the border
    // fills one row instead of blurring over two.
    const QRectF outer(0.5, 0.5, 31, 31);
    p.setPen(QPen(QColor(10, 8, 6, 230), 1.0));
    QLinearGradient fill(0, 0, 0, 32);
    fill.setColorAt(0, top);
    fill.setColorAt(0.5, state == 2 ? base.darker(130) : base);
    fill.setColorAt(1, bottom);
    p.setBrush(fill);
    p.drawRoundedRect(outer, 4, 4);
    if (state != 2) {
        // Glossy upper half.
        QLinearGradient gloss(0, 1, 0, 16);
        gloss.setColorAt(0, QColor(255, 255, 255, state == 1 ? 120 : 95));
        gloss.setColorAt(1, QColor(255, 255, 255, 12));
        p.setPen(Qt::NoPen);
        p.setBrush(gloss);
        p.drawRoundedRect(QRectF(1.5, 1.5, 29, 14), 3, 3);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, state == 2 ? 30 : 70), 1.0));
    p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 3, 3);
    return image;
}

// Frame for the white icons. The callback adds its outline to an empty path in coordinates of the
// 34 x 34 canvas, and that one path serves as shadow and as body. It should keep some room at the
// right and bottom, where the shadow stands out.
QImage drawIcon(const std::function<void(QPainterPath&)>& shape)
{
    QImage image = canvas(34, 34);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    shape(path);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 130));
    p.drawPath(path.translated(0.8, 1.4));
    p.setPen(QPen(QColor(20, 20, 20, 150), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QLinearGradient white(0, 4, 0, 30);
    white.setColorAt(0, QColor(255, 255, 255));
    white.setColorAt(1, QColor(222, 226, 232));
    p.setBrush(white);
    p.drawPath(path);
    return image;
}

QImage drawDownloadIcon()
{
    return drawIcon([](QPainterPath& path) {
        path.moveTo(13, 4);
        path.lineTo(21, 4);
        path.lineTo(21, 14);
        path.lineTo(27, 14);
        path.lineTo(17, 24);
        path.lineTo(7, 14);
        path.lineTo(13, 14);
        path.closeSubpath();
        // The bar starts at 26.5 while the arrow's tip ends at 24, which leaves a gap that
        // survives the dark outline around both.
        path.addRoundedRect(QRectF(6, 26.5, 22, 3.5), 1.5, 1.5);
    });
}

QImage drawUpdateIcon()
{
    return drawIcon([](QPainterPath& path) {
        // Two arcs chasing each other round the centre, each ending in an arrow head.
        const QPointF c(17, 17);
        const double radius = 9.5;
        const QRectF circle(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
        // The second arc starts 180 degrees after the first. Each sweeps 125 degrees, leaving a
        // gap of 55, about 9.1 pixels along the circle, in which the 6-pixel arrow head has room
        // before the other arc begins.
        for (int half = 0; half < 2; ++half) {
            const double start = half == 0 ? 110 : 290;
            const double sweep = 125;
            QPainterPath arc;
            arc.arcMoveTo(circle, start);
            arc.arcTo(circle, start, sweep);
            QPainterPathStroker stroker;
            stroker.setWidth(4.0);
            // A flat cap ends the band exactly at the end angle, where the head's base lies.
            stroker.setCapStyle(Qt::FlatCap);
            // An arc is a bare line, and drawIcon fills what it gets, so the line is turned into
            // the outline of a band 4 wide.
            path.addPath(stroker.createStroke(arc));
            // Angles run counter-clockwise on screen: a point is (cos a, -sin a) from the centre and
            // the direction of travel at it is (-sin a, -cos a).
            const double end = (start + sweep) * M_PI / 180.0;
            // For the first arc the end is 235 degrees: radial is about (-0.57, 0.82), to the
            // lower left, and travel about (0.82, 0.57), to the lower right. The head's base
            // therefore sits near (11.6, 24.8) and points on round the circle.
            const QPointF radial(std::cos(end), -std::sin(end));
            const QPointF travel(-std::sin(end), -std::cos(end));
            const QPointF at = c + radial * radius;
            QPainterPath head;
            head.moveTo(at + travel * 6.0);
            // The base reaches 5.2 to both sides of the circle, clearly wider than the band, which
            // reaches 2.
            head.lineTo(at + radial * 5.2);
            head.lineTo(at - radial * 5.2);
            head.closeSubpath();
            path.addPath(head);
        }
        path = path.simplified();
    });
}

QImage drawPlayIcon()
{
    return drawIcon([](QPainterPath& path) {
        path.moveTo(10, 5);
        // The box of the triangle is centred at x = 19, right of the canvas centre at 17, because
        // its weight lies on the left: its centre of gravity is at 16.
        path.lineTo(28, 17);
        path.lineTo(10, 29);
        path.closeSubpath();
    });
}

QImage drawProgressBackground()
{
    QImage image = canvas(32, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 32);
    // Dark at the top and lighter below, the reverse of a raised button, so the bar looks like a
    // recess.
    fill.setColorAt(0, QColor(8, 8, 10));
    fill.setColorAt(0.5, QColor(26, 24, 28));
    fill.setColorAt(1, QColor(40, 36, 38));
    p.setPen(QPen(QColor(150, 120, 66), 1.0));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 3, 3);
    return image;
}

QImage drawProgressChunk()
{
    // The colours change from top to bottom only, so a single column holds the whole pattern and
    // can be repeated to any width.
    QImage image = canvas(1, 37);
    QPainter p(&image);
    QLinearGradient fill(0, 0, 0, 37);
    fill.setColorAt(0.0, QColor(186, 236, 120));
    fill.setColorAt(0.45, QColor(92, 170, 52));
    fill.setColorAt(0.55, QColor(58, 130, 34));
    fill.setColorAt(1.0, QColor(34, 84, 22));
    p.fillRect(0, 0, 1, 37, fill);
    return image;
}

QImage drawCheckbox(bool checked)
{
    QImage image = canvas(12, 12);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(196, 160, 90), 1.0));
    p.setBrush(QColor(16, 14, 18));
    // The box is the same in both states, so changing from one picture to the other moves nothing
    // but the tick.
    p.drawRoundedRect(QRectF(0.5, 0.5, 11, 11), 2, 2);
    if (checked) {
        p.setPen(QPen(QColor(150, 230, 90), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(2.8, 6.2);
        tick.lineTo(5.0, 8.6);
        tick.lineTo(9.4, 3.2);
        // Drawing a path also fills it, even when it is open; with the dark brush left on, the
        // tick would get a filled triangle.
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }
    return image;
}

QImage drawInfoCircle()
{
    QImage image = canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(218, 218, 188), 1.3));
    p.setBrush(QColor(30, 28, 34, 200));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(218, 218, 188));
    p.drawEllipse(QRectF(7, 3.6, 2.1, 2.1));
    p.drawRoundedRect(QRectF(7.1, 6.6, 1.9, 6), 0.8, 0.8);
    return image;
}

// Draws the disc, then hands the painter to the callback with a white brush and no pen. The
// callback may change both, since nothing is drawn after it. It works in canvas coordinates and is
// not clipped, so its glyph has to stay inside the disc by itself.
QImage drawSocialBadge(const QColor& colour, const std::function<void(QPainter&)>& glyph)
{
    QImage image = canvas(33, 33);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient fill(QPointF(12, 10), 26);
    fill.setColorAt(0, colour.lighter(135));
    fill.setColorAt(1, colour.darker(125));
    p.setPen(QPen(QColor(218, 218, 188, 220), 1.2));
    p.setBrush(fill);
    p.drawEllipse(QRectF(1, 1, 31, 31));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    glyph(p);
    return image;
}

QImage drawBirdBadge()
{
    return drawSocialBadge(QColor(29, 140, 220), [](QPainter& p) {
        QPainterPath bird;
        bird.moveTo(8, 20);
        bird.cubicTo(12, 23, 19, 23, 22, 17);
        bird.cubicTo(24, 14, 24, 12, 24, 11);
        bird.lineTo(26.5, 9);
        bird.lineTo(23.5, 9.4);
        bird.cubicTo(22, 7.6, 18.5, 7.8, 17.8, 10.8);
        bird.cubicTo(14, 10.6, 11.5, 9, 9.6, 7.4);
        bird.cubicTo(8.8, 9.8, 9.8, 11.6, 11.4, 12.6);
        bird.cubicTo(10.4, 12.6, 9.8, 12.3, 9.3, 12);
        bird.cubicTo(9.4, 14.2, 11, 15.6, 12.8, 16.1);
        bird.cubicTo(11.6, 16.8, 10.4, 17.6, 8, 20);
        bird.closeSubpath();
        p.drawPath(bird);
    });
}

QImage drawChatBadge()
{
    return drawSocialBadge(QColor(88, 101, 242), [](QPainter& p) {
        QPainterPath pad;
        pad.addRoundedRect(QRectF(7.5, 10, 18, 13), 6, 6);
        pad.moveTo(10, 21);
        pad.lineTo(8.5, 25);
        pad.lineTo(14, 22);
        p.drawPath(pad.simplified());
        // The eyes are painted over the white bubble in the badge's colour, so they look like
        // holes. This colour must change together with the one passed to drawSocialBadge.
        p.setBrush(QColor(88, 101, 242));
        p.drawEllipse(QPointF(13.3, 16.3), 1.9, 2.1);
        p.drawEllipse(QPointF(19.7, 16.3), 1.9, 2.1);
    });
}

QImage drawMakerLogo()
{
    QImage image = canvas(149, 23);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Hexagon mark.
    QPainterPath hexagon;
    for (int i = 0; i < 6; ++i) {
        // Subtracting 90 degrees puts the first corner at the top: i = 0 gives (11.5, 2) and i = 1
        // about (19.7, 6.75).
        const double angle = (60.0 * i - 90.0) * M_PI / 180.0;
        const QPointF point(11.5 + 9.5 * std::cos(angle), 11.5 + 9.5 * std::sin(angle));
        if (i == 0)
            hexagon.moveTo(point);
        else
            hexagon.lineTo(point);
    }
    hexagon.closeSubpath();
    QLinearGradient metal(0, 2, 0, 21);
    metal.setColorAt(0, QColor(238, 232, 210));
    metal.setColorAt(1, QColor(150, 140, 110));
    p.setPen(QPen(QColor(20, 18, 14), 1.0));
    p.setBrush(metal);
    p.drawPath(hexagon);
    QPainterPath vee;
    vee.moveTo(6.8, 7.5);
    vee.lineTo(11.5, 17);
    vee.lineTo(16.2, 7.5);
    p.setPen(QPen(QColor(30, 26, 20), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Without this the open V would be filled as a triangle with the metal brush.
    p.setBrush(Qt::NoBrush);
    p.drawPath(vee);
    // Name.
    QPainterPath name;
    // Placed by its left end and baseline to follow the mark, so the centring textPath is not
    // used. The metal gradient is reused for the letters and is fixed to the canvas, not to the
    // text.
    name.addText(26, 17, font(QStringLiteral("Liberation Sans"), 15, true, 3.2), QStringLiteral("VADERIZ"));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawPath(name.translated(0, 1));
    p.setBrush(metal);
    p.drawPath(name);
    return image;
}

// A panel frame for a border image: translucent dark inside, a gold line along the edges.
QImage drawFrame(int size, int radius, int alpha, bool bottomEdge)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Without a bottom edge the frame is made longer than the picture. For size 128 and radius 6
    // it ends at 140.5, so the lower corners and the bottom line fall outside and the sides run
    // straight off the canvas.
    const QRectF outer(0.5, 0.5, size - 1, bottomEdge ? size - 1 : size + radius * 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(10, 10, 16, alpha));
    p.drawRoundedRect(outer, radius, radius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 0, 0, 200), 1.0));
    p.drawRoundedRect(outer, radius, radius);
    p.setPen(QPen(QColor(178, 146, 82, 230), 1.2));
    p.drawRoundedRect(outer.adjusted(1.5, 1.5, -1.5, bottomEdge ? -1.5 : 0), radius - 1, radius - 1);
    return image;
}

QImage drawTileFrame()
{
    QImage image = drawFrame(128, 9, 205, true);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Small diamonds in the corners, inside the 16-pixel slices.
    for (const QPointF& corner : {QPointF(9, 9), QPointF(119, 9), QPointF(9, 119), QPointF(119, 119)}) {
        QPainterPath diamond;
        // Each diamond reaches 3.2 from its centre: 5.8 to 12.2 on the near side and 115.8 to
        // 122.2 on the far side, where the slice begins at 112. Anything larger than a slice would
        // be torn apart when the border is stretched.
        diamond.moveTo(corner + QPointF(0, -3.2));
        diamond.lineTo(corner + QPointF(3.2, 0));
        diamond.lineTo(corner + QPointF(0, 3.2));
        diamond.lineTo(corner + QPointF(-3.2, 0));
        diamond.closeSubpath();
        p.fillPath(diamond, QColor(214, 178, 100));
    }
    return image;
}

QImage drawScrollGroove()
{
    QImage image = canvas(12, 96);
    QPainter p(&image);
    p.fillRect(0, 0, 12, 96, QColor(14, 13, 18, 200));
    // Both fills are the same in every row, so the groove can be repeated or stretched in height
    // without a visible joint.
    p.fillRect(5, 0, 2, 96, QColor(90, 76, 50));
    return image;
}

QImage drawScrollHandle()
{
    QImage image = canvas(12, 44);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient metal(0, 0, 12, 0);
    metal.setColorAt(0, QColor(232, 206, 140));
    metal.setColorAt(1, QColor(140, 104, 46));
    p.setPen(QPen(QColor(30, 20, 8), 1.0));
    p.setBrush(metal);
    p.drawRoundedRect(QRectF(1.5, 0.5, 9, 43), 4, 4);
    return image;
}

QImage drawScrollArrow(bool up, bool pressed)
{
    QImage image = canvas(12, 12);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    // Both arrows use the same range of y, 3 to 9, so they are exact mirror images and sit equally
    // high. `pressed` changes the fill and nothing else.
    if (up) {
        arrow.moveTo(6, 3);
        arrow.lineTo(10.5, 9);
        arrow.lineTo(1.5, 9);
    } else {
        arrow.moveTo(6, 9);
        arrow.lineTo(10.5, 3);
        arrow.lineTo(1.5, 3);
    }
    arrow.closeSubpath();
    p.setPen(QPen(QColor(30, 20, 8), 0.8));
    p.setBrush(pressed ? QColor(255, 232, 170) : QColor(206, 172, 100));
    p.drawPath(arrow);
    return image;
}

// ---------------------------------------------------------------------------------------------
// Sample hint pictures (news tiles) for the tests and the screenshots, 580 x 160.

QImage drawHintPicture(int kind)
{
    // `kind` must be 0, 1 or 2: it indexes the sky table before the branches are reached, so
    // another value would read past the table even though the last branch accepts it.
    const int w = 580;
    const int h = 160;
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor skies[3][2] = {{QColor(255, 150, 70), QColor(70, 20, 40)},
                                {QColor(40, 90, 160), QColor(8, 14, 40)},
                                {QColor(120, 200, 170), QColor(16, 50, 50)}};
    QLinearGradient sky(0, 0, 0, h);
    // The second colour of a row is the top of the sky and the first the horizon, at y = 120, a
    // little above the hills' base line of 128.
    sky.setColorAt(0, skies[kind][1]);
    sky.setColorAt(0.75, skies[kind][0]);
    sky.setColorAt(1, skies[kind][0].darker(160));
    p.fillRect(0, 0, w, h, sky);
    if (kind == 0) {
        // A dragon against the sunset.
        glow(p, QPointF(400, 120), 90, QColor(255, 220, 140, 200));
        QPainterPath dragon;
        dragon.moveTo(200, 70);
        dragon.cubicTo(240, 30, 280, 20, 330, 40); // upper wing edge
        dragon.lineTo(300, 62);
        dragon.cubicTo(330, 60, 350, 66, 372, 58); // body to head
        dragon.lineTo(386, 60);
        dragon.lineTo(372, 68);
        dragon.cubicTo(330, 84, 290, 80, 250, 86);
        dragon.cubicTo(220, 92, 180, 110, 150, 100); // tail
        dragon.cubicTo(190, 96, 210, 86, 226, 78);
        dragon.closeSubpath();
        p.fillPath(dragon, QColor(30, 10, 18));
    } else if (kind == 1) {
        // A glowing portal between standing stones.
        TRandom random(12);
        for (int i = 0; i < 90; ++i) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(230, 240, 255, static_cast<int>(random.range(60, 200))));
            p.drawEllipse(QPointF(random.range(0, w), random.range(0, h * 0.6)), 0.9, 0.9);
        }
        glow(p, QPointF(290, 90), 80, QColor(120, 220, 255, 170));
        p.setPen(QPen(QColor(170, 240, 255), 4));
        p.setBrush(QColor(60, 150, 230, 120));
        p.drawEllipse(QPointF(290, 90), 30, 44);
        p.setPen(Qt::NoPen);
        // The stones come after the portal so that its halo stays behind them. They stand
        // symmetrically about its centre at x = 290: the pillars span 230 to 350 and the slab 222
        // to 358.
        p.fillRect(QRectF(230, 40, 16, 120), QColor(20, 22, 36));
        p.fillRect(QRectF(334, 40, 16, 120), QColor(20, 22, 36));
        p.fillRect(QRectF(222, 32, 136, 12), QColor(20, 22, 36));
    } else {
        // A map with a route and a treasure mark.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(214, 190, 140));
        p.drawRoundedRect(QRectF(150, 20, 280, 125), 6, 6);
        p.setPen(QPen(QColor(120, 60, 30), 2.5, Qt::DashLine, Qt::RoundCap));
        QPainterPath route;
        route.moveTo(180, 120);
        route.cubicTo(230, 60, 290, 130, 340, 70);
        route.lineTo(390, 55);
        p.setBrush(Qt::NoBrush);
        p.drawPath(route);
        p.setPen(QPen(QColor(170, 30, 30), 4, Qt::SolidLine, Qt::RoundCap));
        // The two strokes cross at (390, 55), the point where the route ends; move both together.
        p.drawLine(QPointF(382, 47), QPointF(398, 63));
        p.drawLine(QPointF(398, 47), QPointF(382, 63));
    }
    // Drawn last so that the hills cover the feet of the stones and the map's lower edge. Each
    // kind has a seed of its own and so its own ridge.
    const std::vector<double> hills = ridge(w, 128, 0.5, 10, static_cast<std::uint32_t>(50 + kind));
    p.fillPath(ridgePath(hills, h), QColor(10, 8, 14, 230));
    return image;
}

} // namespace

// Exit codes: 0 when every picture was written, 1 when at least one was not, 2 for a missing
// folder argument.
int main(int argc, char** argv)
{
    // Qt needs the application object before fonts can be used. Without a display the offscreen
    // platform plugin has to be chosen.
    QGuiApplication application(argc, argv);
    if (argc < 2) {
        QTextStream(stderr) << "usage: didorur-artwork <image folder> [<sample hint folder>]\n";
        return 2;
    }
    g_folder = QString::fromLocal8Bit(argv[1]);
    // The result is not looked at here: if the folder cannot be made, the saves that follow fail
    // and are reported and counted one by one.
    QDir().mkpath(g_folder);

    save(drawBackground(), QStringLiteral("BackgroundImage.jpg"));
    save(drawMakerLogo(), QStringLiteral("VaderizLogo.png"));
    save(drawBirdBadge(), QStringLiteral("Twitter.png"));
    save(drawChatBadge(), QStringLiteral("Discord.png"));
    save(drawInfoCircle(), QStringLiteral("icircle.png"));
    save(drawFrame(128, 6, 170, false), QStringLiteral("hint-background.png"));
    save(drawScrollGroove(), QStringLiteral("scrollbar-texture-vertical.png"));
    save(drawScrollHandle(), QStringLiteral("scrollbar-handle-vertical.png"));
    save(drawScrollArrow(true, false), QStringLiteral("scrollbar-buttonup-up.png"));
    save(drawScrollArrow(true, true), QStringLiteral("scrollbar-buttonup-down.png"));
    save(drawScrollArrow(false, false), QStringLiteral("scrollbar-buttondown-up.png"));
    save(drawScrollArrow(false, true), QStringLiteral("scrollbar-buttondown-down.png"));
    save(drawTileFrame(), QStringLiteral("clientpackage-background.png"));

    // Drawn once and used twice, so that the normal and the disabled picture match pixel for pixel
    // in shape.
    const QImage game = drawLogoCard(QStringLiteral("ONLINE"), QColor(120, 24, 30), false);
    save(game, QStringLiteral("DidorurLogo_QT.png"));
    save(disabledVersion(game), QStringLiteral("DidorurLogo_QT_disabled.png"));
    save(drawLogoCard(QStringLiteral("LAUNCHER"), QColor(30, 60, 130), true), QStringLiteral("LauncherLogo_QT.png"));
    save(drawLogoCard(QStringLiteral("UPDATING LAUNCHER"), QColor(30, 60, 130), true),
         QStringLiteral("LauncherLogo_UpdatingLauncher.png"));
    save(drawLogoCard(QStringLiteral("STARTING GAME"), QColor(120, 24, 30), false),
         QStringLiteral("DidorurLogo_LaunchingClient.png"));

    const struct
    {
        const char* word;
        QColor colour;
    } buttons[] = {{"Red", QColor(178, 40, 36)},
                   {"Blue", QColor(36, 110, 196)},
                   {"Orange", QColor(222, 118, 24)},
                   {"Green", QColor(56, 156, 46)}};
    // The order must match the state numbers of drawButton: 0 idle, 1 hover, 2 pressed. A swap
    // would store the right pictures under the wrong names.
    const char* const states[] = {"idle", "hover", "pressed"};
    // Four colours in three states make twelve files, from Button_Red_idle.png to
    // Button_Green_pressed.png.
    for (const auto& button : buttons)
        for (int state = 0; state < 3; ++state)
            save(drawButton(button.colour, state),
                 QStringLiteral("Button_%1_%2.png").arg(QLatin1String(button.word), QLatin1String(states[state])));
    save(drawDownloadIcon(), QStringLiteral("Icon_Download.png"));
    save(drawUpdateIcon(), QStringLiteral("Icon_Update.png"));
    save(drawPlayIcon(), QStringLiteral("Icon_Play.png"));
    save(drawProgressBackground(), QStringLiteral("ProgressBar_BG.png"));
    save(drawProgressChunk(), QStringLiteral("ProgressBar.png"));
    save(drawCheckbox(true), QStringLiteral("checkbox-checked.png"));
    save(drawCheckbox(false), QStringLiteral("checkbox-unchecked.png"));

    if (argc >= 3) {
        const QString samples = QString::fromLocal8Bit(argv[2]);
        QDir().mkpath(samples);
        save(drawHintPicture(0), QStringLiteral("hint-dragon.png"), samples);
        save(drawHintPicture(1), QStringLiteral("hint-portal.png"), samples);
        save(drawHintPicture(2), QStringLiteral("hint-map.png"), samples);
    }
    return g_failures == 0 ? 0 : 1;
}
