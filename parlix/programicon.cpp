/*
 * Reads SVG text element by element and paints the supported shapes into a transparent picture.
 * The helpers check or convert attributes, and what they refuse is added to one space-separated
 * list when the caller gave one. The viewBox has to come before the shapes, because it sets the
 * scale for all drawing after it. ProgramIcon runs this over the built-in SVG for each icon size
 * and keeps the result for later calls.
 */
#include "parlix/programicon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QXmlStreamReader>

#include <initializer_list>

extern const char kProgramIconSvg[];  // icons/Parlix32.svg, built in

namespace {

// The attributes each element may carry; geometry first, then painting.
const QStringList kPaintAttributes{"fill", "stroke", "stroke-width", "stroke-linejoin", "stroke-linecap"};

// Adds each attribute found in neither list as element@name, so an opacity on a rect gives
// "rect@opacity "; the callers draw the shape all the same.
bool Known(const QXmlStreamAttributes& attributes, std::initializer_list<const char*> geometry, QString* unsupported,
           const QString& element) {
    bool ok = true;
    for (const QXmlStreamAttribute& a : attributes) {
        const QString name = a.qualifiedName().toString();
        bool listed = kPaintAttributes.contains(name);
        for (const char* g : geometry) listed = listed || name == QLatin1String(g);
        if (!listed) {
            if (unsupported != nullptr) *unsupported += element + u'@' + name + u' ';
            ok = false;
        }
    }
    return ok;
}

// "#rrggbb" or "none"; anything else is not drawn as written.
bool ColourOf(const QString& text, QColor& colour) {
    if (text == QLatin1String("none")) {
        colour = Qt::transparent;
        return true;
    }
    // A name such as red fails here with colour left alone, so the caller's default stays in use:
    // black for a fill, transparent for a stroke.
    if (text.size() != 7 || !text.startsWith(u'#')) return false;
    colour = QColor::fromString(text);
    return colour.isValid();
}

QPolygonF PointsOf(const QString& text) {
    QPolygonF points;
    // Blanks part the points and a comma parts x from y: "1,2 3,4" gives (1,2) and (3,4).
    for (const QString& pair : text.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList xy = pair.split(u',');
        if (xy.size() == 2) points << QPointF(xy[0].toDouble(), xy[1].toDouble());
    }
    return points;
}

}  // namespace

// The array's size is not known here, so the text is copied up to its zero byte, which the
// built-in data must have.
QByteArray ProgramIconSvg() { return QByteArray(kProgramIconSvg); }

QImage DrawSimpleSvg(const QByteArray& svg, const QSize& size, QString* unsupported) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QXmlStreamReader xml(svg);
    auto note = [&](const QString& what) {
        if (unsupported != nullptr) *unsupported += what + u' ';
    };
    while (!xml.atEnd()) {
        // Only start tags count, so nesting is lost: a g element is noted as unsupported, and its
        // children are still drawn but without its attributes.
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const QString element = xml.name().toString();
        const QXmlStreamAttributes a = xml.attributes();
        // A missing attribute is an empty text and so gives 0, which leaves a rect without rx with
        // square corners.
        auto number = [&](const char* name) { return a.value(QLatin1String(name)).toDouble(); };
        if (element == QLatin1String("svg")) {
            const QStringList box = a.value(QLatin1String("viewBox")).toString().split(u' ', Qt::SkipEmptyParts);
            if (box.size() != 4) {
                note(QStringLiteral("svg@viewBox"));
                continue;
            }
            // Maps viewBox units onto the picture: with a box of 0 0 32 32 and a side of 16, one
            // unit is half a pixel, and stroke widths shrink with it.
            painter.setWindow(box[0].toInt(), box[1].toInt(), box[2].toInt(), box[3].toInt());
            continue;
        }
        // These are SVG's own defaults: a shape without paint attributes is filled black and has
        // no outline.
        QColor fill(Qt::black), stroke(Qt::transparent);
        if (a.hasAttribute(QLatin1String("fill")) && !ColourOf(a.value(QLatin1String("fill")).toString(), fill))
            note(element + QStringLiteral("@fill"));
        if (a.hasAttribute(QLatin1String("stroke")) && !ColourOf(a.value(QLatin1String("stroke")).toString(), stroke))
            note(element + QStringLiteral("@stroke"));
        QPen pen(stroke, a.hasAttribute(QLatin1String("stroke-width")) ? number("stroke-width") : 1.0);
        // Miter joins and flat caps are the defaults of SVG but not of QPen, so both are set for
        // every shape.
        pen.setJoinStyle(a.value(QLatin1String("stroke-linejoin")) == QLatin1String("round") ? Qt::RoundJoin
                                                                                             : Qt::MiterJoin);
        pen.setCapStyle(a.value(QLatin1String("stroke-linecap")) == QLatin1String("round") ? Qt::RoundCap
                                                                                           : Qt::FlatCap);
        painter.setPen(stroke.alpha() == 0 ? QPen(Qt::NoPen) : pen);
        painter.setBrush(fill.alpha() == 0 ? QBrush(Qt::NoBrush) : QBrush(fill));
        if (element == QLatin1String("rect")) {
            Known(a, {"x", "y", "width", "height", "rx"}, unsupported, element);
            const QRectF r(number("x"), number("y"), number("width"), number("height"));
            painter.drawRoundedRect(r, number("rx"), number("rx"));
        } else if (element == QLatin1String("circle")) {
            Known(a, {"cx", "cy", "r"}, unsupported, element);
            painter.drawEllipse(QPointF(number("cx"), number("cy")), number("r"), number("r"));
        } else if (element == QLatin1String("line")) {
            Known(a, {"x1", "y1", "x2", "y2"}, unsupported, element);
            painter.drawLine(QPointF(number("x1"), number("y1")), QPointF(number("x2"), number("y2")));
        } else if (element == QLatin1String("polyline") || element == QLatin1String("polygon")) {
            Known(a, {"points"}, unsupported, element);
            const QPolygonF points = PointsOf(a.value(QLatin1String("points")).toString());
            // SVG fills a polyline as if it were closed, while drawPolyline draws the line alone.
            // One with a fill, the default black included, is therefore noted instead of drawn.
            if (element == QLatin1String("polygon"))
                painter.drawPolygon(points);
            else if (painter.brush().style() == Qt::NoBrush)
                painter.drawPolyline(points);
            else
                note(QStringLiteral("polyline@fill"));
        } else {
            note(element);
        }
    }
    // Broken XML ends the loop early; the shapes before the error remain in the picture.
    if (xml.hasError()) note(QStringLiteral("xml:") + xml.errorString());
    return image;
}

QIcon ProgramIcon() {
    // Built on the first call, which must come after the application object exists because QPixmap
    // needs it.
    static const QIcon icon = [] {
        QIcon drawn;
        // Each size is drawn anew from the SVG, so a small icon is not a scaled-down large one.
        for (int side : {16, 24, 32, 48, 64})
            drawn.addPixmap(QPixmap::fromImage(DrawSimpleSvg(ProgramIconSvg(), QSize(side, side))));
        return drawn;
    }();
    return icon;
}
