#include "fun_setting_adm_equi.h"

#include "functions/database_read_default.h"
#include "functions/utils_functions_images.h"
#include "functions/utils_functions_table.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Label geometry in pixels.
constexpr int kLabelMargin = 5;
constexpr int kTopSpace = 20;
constexpr int kCodeSide = 300;
constexpr int kBottomSpace = 20;
constexpr int kCaptionGap = 5;
constexpr int kCaptionWidth = 285;
constexpr int kCaptionPadding = 8;
constexpr int kCaptionPixels = 25;

QFont captionFont()
{
    QFont font(QStringList{QStringLiteral("Roboto"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(kCaptionPixels);
    return font;
}

} // namespace

qv::RecordMap sortMapByName(const qv::RecordMap &records)
{
    QList<std::pair<QString, qsizetype>> order;
    order.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i)
        order.append({valueText(records.valueAt(i)[QStringLiteral("name")]).toLower(), i});
    // QString's operator< compares UTF-16 code units, which is the character-code order wanted here.
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    qv::RecordMap sorted;
    sorted.reserve(records.size());
    for (const auto &[name, index] : order)
        sorted.insert(records.keyAt(index), records.valueAt(index));
    return sorted;
}

EquipmentTypeOptions buildEquipmentTypeOptions(const qv::RecordMap &typeRecords)
{
    EquipmentTypeOptions options;
    for (const auto &entry : sortMapByName(typeRecords)) {
        const qv::Value &active = entry.value[QStringLiteral("active")];
        if (!active.isBool() || !active.toBool())
            continue;
        const QString name = valueText(entry.value[QStringLiteral("name")]);
        const qv::Value &list = entry.value[QStringLiteral("list")];
        options.ids.append(entry.key);
        options.names.append(name);
        options.joined.insert(entry.key, entry.key + QLatin1Char(';') + name);
        options.components.insert(entry.key, list.isString() ? list.toString() : QString());
    }
    return options;
}

qv::Future<EquipmentTypeOptions> settingAdmTypeEquiNormalize()
{
    return DrovikaIoTRead().getAllTypeEqui().map([](const qv::RecordMap &types) { return buildEquipmentTypeOptions(types); });
}

QImage equipmentQrLabelImage(const QString &equiID, const QString &identification, bool framed)
{
    const QImage code = paintQrCode(encodeQrCode(equiID), kCodeSide, EquipmentQr::labelColour);
    const QFont font = captionFont();
    const QFontMetricsF metrics(font);
    const QStringList lines = framed ? wrapLabelLines(identification, font, kCaptionWidth - 2 * kCaptionPadding)
                                     : QStringList();
    const int captionHeight = framed ? int(std::ceil(lines.size() * metrics.height())) + 2 * kCaptionPadding : 0;
    const int height = 2 * kLabelMargin + kTopSpace + kCodeSide + (framed ? 2 * kCaptionGap + captionHeight : 0)
                       + kBottomSpace;

    QImage label(EquipmentQr::labelWidth, height, QImage::Format_ARGB32_Premultiplied);
    label.setDevicePixelRatio(1.0);
    label.fill(framed ? EquipmentQr::labelColour : QColor(Qt::transparent));
    QPainter painter(&label);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const int codeTop = kLabelMargin + kTopSpace;
    painter.drawImage(QPoint((EquipmentQr::labelWidth - kCodeSide) / 2, codeTop), code);
    if (framed) {
        const QRectF box((EquipmentQr::labelWidth - kCaptionWidth) / 2.0, codeTop + kCodeSide + kCaptionGap,
                         kCaptionWidth, captionHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(EquipmentQr::labelColour);
        painter.drawRect(box);
        painter.setFont(font);
        painter.setPen(Qt::white);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QRectF line(box.left(), box.top() + kCaptionPadding + i * metrics.height(), box.width(),
                              metrics.height());
            painter.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter, lines.at(i));
        }
    }
    painter.end();
    return label;
}

QString equipmentQrLabelFileName(const QString &identification)
{
    return QStringLiteral("Etiqueta QR Code ") + identification + QStringLiteral(".png");
}

EquipmentQrList equipmentQrList(const QStringList &rowKeys, const qv::RecordMap &records)
{
    EquipmentQrList list;
    for (const QString &key : rowKeys) {
        list.keys << key;
        list.identifications << valueText(records.value(key)[QStringLiteral("control")]);
    }
    return list;
}
