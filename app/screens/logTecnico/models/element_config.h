#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QFont>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

struct ElementConfig;
// One element's settings object, shared by every successive record of that element.
using ElementConfigPtr = std::shared_ptr<ElementConfig>;

// The settings of one element of the report layout. Mutable: the role operations, the kind switch
// and the settings dialog change it in place; drop, duplicate and edit work on copies.
struct ElementConfig
{
    QString type;
    QString name;
    bool centerAlign = false;
    bool horizontal = false;
    bool isQr = false;
    bool required = false;
    bool resSend = false;
    bool section = false;
    bool subT = false;
    // Option entries (key to shown text), table columns (column key to column data) or signature
    // lines (line title to value); absent for the other kinds.
    std::optional<qv::RecordMap> list;
    // The value text; for an image element the image bytes in Base64.
    std::optional<QString> value;
    bool limit = false;
    // 0 none, 1 title, 2 subtitle.
    int showApp = 0;

    // The values copyWith replaces; an unset member keeps the source's field.
    struct Changes
    {
        std::optional<QString> name;
        std::optional<bool> horizontal;
        std::optional<bool> required;
        std::optional<bool> resSend;
        std::optional<bool> isQr;
        std::optional<qv::RecordMap> list;
        std::optional<bool> centerAlign;
        std::optional<bool> section;
        std::optional<bool> subT;
        std::optional<QString> value;
        std::optional<bool> limit;
        std::optional<int> showApp;
    };

    // Builds the settings from a catalogue map; missing keys take their defaults and "img" is not
    // taken over. A present value of the wrong kind gives null and the reason in `error`.
    static ElementConfigPtr fromMap(const qv::RecordMap &map, qv::Error *error = nullptr);
    // A new object with the given changes; the kind never changes and `list` is always a fresh map.
    ElementConfigPtr copyWith(const Changes &changes = {}) const;

    // The sample value the editor shows for a kind with the given caption.
    static QString nameChange(const QString &kind, const QString &caption);
    // Width of `text` on one line in `font` (pixel size and weight), at the text scale 0.83.
    static double calculateTextWidth(const QString &text, const QFont &font);
    // The font calculateTextWidth and the editor's drawings use: the text family at a fractional
    // pixel size and weight.
    static QFont textStyle(double pixelSize, int weight);
    // What the element needs on screen at the zoom factor; takes and returns on-screen values.
    QSizeF calculateSize(const QSizeF &size, double zoom) const;
};

// Element kinds.
namespace ElementKind {
inline const QString shortTextField = QStringLiteral("shortTextField");
inline const QString longTextField = QStringLiteral("longTextField");
inline const QString numberField = QStringLiteral("numberField");
inline const QString checkbox = QStringLiteral("checkbox");
inline const QString radio = QStringLiteral("radio");
inline const QString optionList = QStringLiteral("optionList");
inline const QString table = QStringLiteral("table");
inline const QString galeryMedia = QStringLiteral("galeryMedia");
inline const QString hourmeterField = QStringLiteral("hourmeterField");
inline const QString dateField = QStringLiteral("dateField");
inline const QString timeField = QStringLiteral("timeField");
inline const QString phoneField = QStringLiteral("phoneField");
inline const QString cpfField = QStringLiteral("cpfField");
inline const QString cepField = QStringLiteral("cepField");
inline const QString mailField = QStringLiteral("mailField");
inline const QString photoRegMedia = QStringLiteral("photoRegMedia");
inline const QString signatureMedia = QStringLiteral("signatureMedia");
inline const QString globalFixedList = QStringLiteral("globalFixedList");
inline const QString globalDynamicList = QStringLiteral("globalDynamicList");
inline const QString globalFixedRadio = QStringLiteral("globalFixedRadio");
inline const QString globalFixedCheckbox = QStringLiteral("globalFixedCheckbox");
inline const QString titleLay = QStringLiteral("titleLay");
inline const QString subTLay = QStringLiteral("subTLay");
inline const QString intentLay = QStringLiteral("intentLay");
inline const QString imageLay = QStringLiteral("imageLay");
inline const QString hLineLay = QStringLiteral("hLineLay");
inline const QString vLineLay = QStringLiteral("vLineLay");

// The kinds that may hold the title or subtitle role.
const QStringList &roleKinds();
bool isRoleKind(const QString &kind);
// The kinds drawn and sized as a caption over (or beside) a sample value.
bool isTextKind(const QString &kind);
} // namespace ElementKind
