/*
 * Turns catalogue maps into element settings, copies those settings with changes, and works out
 * how much room an element needs. Reading is strict about types but lenient about missing keys,
 * which leave the struct's defaults in place. Sizing picks its rule by the kind string and
 * measures the caption together with a sample text for that kind. The font builder and the width
 * measurement belong together: one stores a pixel size as points and the other converts it back.
 */
#include "element_config.h"

#include "components/app_theme.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace ElementKind {

// The list is built on the first call and not at program start, so it does not depend on the order
// in which static strings are initialised.
const QStringList &roleKinds()
{
    static const QStringList kinds = {shortTextField, numberField, radio, optionList,
                                      dateField, globalFixedList, globalDynamicList, globalFixedRadio};
    return kinds;
}

bool isRoleKind(const QString &kind)
{
    return roleKinds().contains(kind);
}

// calculateSize sizes these kinds by their text, so a kind added here also needs a sample in
// nameChange, or only its caption counts. The global list kinds are not included and keep the size
// they are given.
bool isTextKind(const QString &kind)
{
    static const QStringList kinds = {shortTextField, longTextField, numberField, dateField,
                                      timeField,      phoneField,    cpfField,    cepField,
                                      mailField,      optionList,    hourmeterField};
    return kinds.contains(kind);
}

} // namespace ElementKind

namespace {

// A missing or null entry counts as success and leaves `*out` untouched, which is how the struct's
// defaults survive. Only a present value of another type fails.
bool readBool(const qv::RecordMap &map, const char *key, bool *out, qv::Error *error)
{
    const qv::Value &v = map.value(QString::fromUtf8(key));
    if (v.isNull())
        return true;
    if (!v.isBool()) {
        if (error)
            *error = qv::Error::of(QStringLiteral("%1 não é um valor lógico").arg(QString::fromUtf8(key)));
        return false;
    }
    *out = v.toBool();
    return true;
}

// Follows the same contract as readBool, for texts.
bool readText(const qv::RecordMap &map, const char *key, QString *out, qv::Error *error)
{
    const qv::Value &v = map.value(QString::fromUtf8(key));
    if (v.isNull())
        return true;
    if (!v.isString()) {
        if (error)
            *error = qv::Error::of(QStringLiteral("%1 não é um texto").arg(QString::fromUtf8(key)));
        return false;
    }
    *out = v.toString();
    return true;
}

} // namespace

// The checks are chained with &&, so reading stops at the first bad entry and `error` describes
// that one. The half-filled object is dropped and the caller gets null.
ElementConfigPtr ElementConfig::fromMap(const qv::RecordMap &map, qv::Error *error)
{
    auto config = std::make_shared<ElementConfig>();
    bool ok = readText(map, "type", &config->type, error) && readText(map, "name", &config->name, error)
              && readBool(map, "centerAlign", &config->centerAlign, error)
              && readBool(map, "horizontal", &config->horizontal, error)
              && readBool(map, "isQr", &config->isQr, error) && readBool(map, "required", &config->required, error)
              && readBool(map, "resSend", &config->resSend, error)
              && readBool(map, "section", &config->section, error) && readBool(map, "subT", &config->subT, error)
              && readBool(map, "limit", &config->limit, error);
    if (!ok)
        return nullptr;
    const qv::Value &list = map.value(QStringLiteral("list"));
    // A missing list stays absent, while an empty map is kept as a present, empty list;
    // calculateSize treats the two differently.
    if (!list.isNull()) {
        if (!list.isMap()) {
            if (error)
                *error = qv::Error::of(QStringLiteral("list não é um mapa"));
            return nullptr;
        }
        config->list = list.toMap();
    }
    // Tests for the key and not for null: a "value" entry that is null still gives a present,
    // empty text, and only a missing key leaves the value absent.
    if (map.contains(QStringLiteral("value"))) {
        QString value;
        if (!readText(map, "value", &value, error))
            return nullptr;
        config->value = value;
    }
    const qv::Value &showApp = map.value(QStringLiteral("showApp"));
    if (!showApp.isNull()) {
        if (!showApp.isInt()) {
            if (error)
                *error = qv::Error::of(QStringLiteral("showApp não é um número inteiro"));
            return nullptr;
        }
        config->showApp = int(showApp.toInt());
    }
    return config;
}

// Elements share their settings through pointers, so this is the way to get an object whose edits
// do not show up in the source. A change can replace the value or the list but cannot make either
// absent again.
ElementConfigPtr ElementConfig::copyWith(const Changes &changes) const
{
    auto copy = std::make_shared<ElementConfig>(*this);
    copy->name = changes.name.value_or(name);
    copy->horizontal = changes.horizontal.value_or(horizontal);
    copy->required = changes.required.value_or(required);
    copy->resSend = changes.resSend.value_or(resSend);
    copy->isQr = changes.isQr.value_or(isQr);
    copy->centerAlign = changes.centerAlign.value_or(centerAlign);
    copy->section = changes.section.value_or(section);
    copy->subT = changes.subT.value_or(subT);
    copy->limit = changes.limit.value_or(limit);
    copy->showApp = changes.showApp.value_or(showApp);
    if (changes.value)
        copy->value = changes.value;
    // RecordMap is a value type: the copy's list never shares entries with the source's.
    if (changes.list)
        copy->list = *changes.list;
    return copy;
}

// The caption matters only for the kinds in the first two tests: a number field called "Peso"
// shows "Valor de Peso", while the default "Numérico" gives "Valor Numérico". Kinds without a
// sample get an empty text, which adds no width.
QString ElementConfig::nameChange(const QString &kind, const QString &caption)
{
    using namespace ElementKind;
    if (kind == numberField)
        return caption == QStringLiteral("Numérico") ? QStringLiteral("Valor ") + caption
                                                     : QStringLiteral("Valor de ") + caption;
    if (kind == shortTextField || kind == longTextField || kind == hourmeterField || kind == signatureMedia)
        return QStringLiteral("Valor de ") + caption;
    if (kind == optionList || kind == globalFixedList || kind == globalDynamicList)
        return QStringLiteral("Valor selecionado");
    if (kind == dateField)
        return QStringLiteral("01/01/2001");
    if (kind == timeField)
        return QStringLiteral("00:00");
    if (kind == phoneField)
        return QStringLiteral("(99) 99999-9999");
    if (kind == cpfField)
        return QStringLiteral("123.456.789-00");
    if (kind == cepField)
        return QStringLiteral("12345-678");
    if (kind == mailField)
        return QStringLiteral("contato@empresa.com.br");
    return QString();
}

// For example, 11.5 px becomes 8.625 pt. The lower bound of 0.1 is there because QFont accepts
// only point sizes above zero.
QFont ElementConfig::textStyle(double pixelSize, int weight)
{
    QFont f(AppTheme::textFamily());
    // Pixel sizes are whole numbers in QFont; a point size keeps the fraction (96 dpi: 1 px = 0.75 pt).
    f.setPointSizeF(std::max(0.1, pixelSize * 0.75));
    f.setWeight(QFont::Weight(weight));
    return f;
}

double ElementConfig::calculateTextWidth(const QString &text, const QFont &font)
{
    // Measured at a large size and scaled down, so the fraction of the size is not lost to hinting.
    constexpr double kMeasureSize = 1000.0;
    // Undoes the conversion in textStyle, so 8.625 pt is 11.5 px again. A font set in pixels
    // reports a negative point size and is read through pixelSize instead.
    const double size = font.pointSizeF() > 0 ? font.pointSizeF() / 0.75 : font.pixelSize();
    QFont big = font;
    big.setPixelSize(int(kMeasureSize));
    const QFontMetricsF fm(big);
    // A text 5000 wide at the measuring size, wanted at 10 px, comes to 5000 * 8.3 / 1000 = 41.5.
    return fm.horizontalAdvance(text) * (size * 0.83 / kMeasureSize);
}

// Text kinds ignore the given width and take it from their texts; choice kinds and tables grow
// with their number of entries; the remaining kinds return the size unchanged.
QSizeF ElementConfig::calculateSize(const QSizeF &size, double zoom) const
{
    using namespace ElementKind;
    const double captionWidth = calculateTextWidth(name, textStyle(11.5 * zoom, 700));
    const double sampleWidth = calculateTextWidth(nameChange(type, name), textStyle(10 * zoom, 400));
    if (isTextKind(type)) {
        // With a caption 60 wide, a sample 80 wide and a height of 36, side by side gives 140 by
        // 18 and stacked gives 80 by 36.
        if (horizontal)
            return QSizeF(captionWidth + sampleWidth, size.height() / 2);
        return QSizeF(std::max(captionWidth, sampleWidth), size.height());
    }
    if (type == checkbox || type == radio) {
        if (!list)
            return size;
        if (horizontal) {
            double width = 0;
            // Each option takes its text width plus 50, so texts of 60 and 70 need 230 in one row.
            for (const auto &entry : *list)
                width += calculateTextWidth(entry.key, textStyle(14, 400)) + 50;
            // Held between the given width and 600; a given width above 600 wins, as the lower bound.
            return QSizeF(std::max(size.width(), std::min(width, 600.0)), 40);
        }
        // Each option takes 40: three options in a given height of 60 give 120, and twelve stop at
        // 400. A given height above that is kept.
        const double height = 40.0 * double(list->size());
        return QSizeF(size.width(), std::max(size.height(), std::min(height, 400.0)));
    }
    if (type == table) {
        if (!list)
            return size;
        // Three columns give a width of 300, one gives the minimum of 200, and ten stop at 800.
        // The caption's width divided by the columns is added to the height: 100 + 90 / 3 = 130.
        const double n = double(list->size());
        const double m = calculateTextWidth(name, textStyle(16, 700));
        const double width = std::clamp(100.0 * n, 200.0, 800.0);
        const double height = size.height() + m / n;
        // An empty list makes n zero, and the floating-point division then gives infinity or NaN;
        // the test catches both and uses the full height of 400.
        return QSizeF(width, std::isfinite(height) ? std::clamp(height, 100.0, 400.0) : 400.0);
    }
    return size;
}
