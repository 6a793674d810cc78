#pragma once

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>

// Code points of the outlined Material Symbols font that the shared views draw.
namespace MaterialSymbol {
inline constexpr char32_t add = 0xE145;
inline constexpr char32_t arrowBack = 0xE5C4;
inline constexpr char32_t arrowForwardIos = 0xE5E1;
inline constexpr char32_t block = 0xE14B;
inline constexpr char32_t calendarToday = 0xE935;
inline constexpr char32_t check = 0xE5CA;
inline constexpr char32_t chevronLeft = 0xE5CB;
inline constexpr char32_t close = 0xE5CD;
inline constexpr char32_t contentCopy = 0xE14D;
inline constexpr char32_t dateRange = 0xE916;
inline constexpr char32_t deleteIcon = 0xE872;
inline constexpr char32_t done = 0xE876;
inline constexpr char32_t dragIndicator = 0xE945;
inline constexpr char32_t edit = 0xE3C9;
inline constexpr char32_t flag = 0xE153;
inline constexpr char32_t frontLoader = 0xF869;
inline constexpr char32_t filterAlt = 0xEF4F;
inline constexpr char32_t fullscreen = 0xE5D0;
inline constexpr char32_t fullscreenExit = 0xE5D1;
inline constexpr char32_t gpsFixed = 0xE55C;
inline constexpr char32_t gpsNotFixed = 0xE1B7;
inline constexpr char32_t gridView = 0xE9B0;
inline constexpr char32_t info = 0xE88E;
inline constexpr char32_t keyboardArrowDown = 0xE313;
inline constexpr char32_t keyboardArrowRight = 0xE315;
inline constexpr char32_t lock = 0xE897;
inline constexpr char32_t mail = 0xE158;
inline constexpr char32_t navigateBefore = 0xE408;
inline constexpr char32_t navigateNext = 0xE409;
inline constexpr char32_t personRemove = 0xEF66;
inline constexpr char32_t powerSettingsNew = 0xE8AC;
inline constexpr char32_t qrCode = 0xEF6B;
inline constexpr char32_t save = 0xE161;
inline constexpr char32_t search = 0xE8B6;
inline constexpr char32_t viewColumn = 0xE8EC;
inline constexpr char32_t wrench = 0xE869;
inline constexpr char32_t warning = 0xE002;
} // namespace MaterialSymbol

// The glyph of a code point as text for the icon font.
QString materialGlyph(char32_t codePoint);
// The glyph drawn into a square pixmap of the given logical size (sharp on high-DPI screens).
QPixmap materialPixmap(char32_t codePoint, int pixelSize, const QColor &color);
QIcon materialIcon(char32_t codePoint, int pixelSize, const QColor &color);

// A label showing one icon glyph at a fixed size and colour.
class MaterialIconLabel : public QLabel
{
    Q_OBJECT
public:
    MaterialIconLabel(char32_t codePoint, int pixelSize, const QColor &color, QWidget *parent = nullptr);
    char32_t codePoint() const { return m_codePoint; }
    QColor color() const { return m_color; }
    void setCodePoint(char32_t codePoint);

private:
    void render();
    char32_t m_codePoint;
    int m_pixelSize;
    QColor m_color;
};

// An SVG image from the application assets, drawn at a given size (the image's own size when none
// is given) and, with a tint, painted in that one colour wherever the image is opaque.
class SvgImageView : public QWidget
{
    Q_OBJECT
public:
    // `relativePath` is relative to the assets folder, e.g. "images/no_data.svg".
    explicit SvgImageView(const QString &relativePath, QSize size = {}, std::optional<QColor> tint = {},
                          QWidget *parent = nullptr);
    // From SVG bytes already read.
    SvgImageView(const QByteArray &svg, QSize size, std::optional<QColor> tint, QWidget *parent = nullptr);

    bool isValid() const { return m_valid; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    void setTint(std::optional<QColor> tint);
    void setDrawSize(QSize size);

    // The picture as drawn, for callers that paint it themselves.
    static QImage render(const QByteArray &svg, QSize size, std::optional<QColor> tint, qreal dpr = 1.0);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QByteArray m_svg;
    QSize m_size;
    std::optional<QColor> m_tint;
    bool m_valid = false;
};

// The bytes of an asset file (relative to the assets folder), read once per run and shared; empty when
// the file cannot be read. Safe from any thread.
QByteArray cachedAsset(const QString &relativePath);

// Strips an asset path given as "assets/..." to the part below the assets folder.
QString assetRelativePath(const QString &path);

// The equipment icon: "<folder>/<typeSlug>.svg" from the assets, tinted; a front-loader symbol
// when the type has no drawing. The file is read off the UI thread.
class SvgIconLoader : public QWidget
{
    Q_OBJECT
public:
    SvgIconLoader(const QString &folder, const QString &typeSlug, double size, const QColor &color,
                  QWidget *parent = nullptr);

    // Reconfiguration: only a different type slug reads the asset again.
    void reconfigure(const QString &folder, const QString &typeSlug, double size, const QColor &color);

    QString typeSlug() const { return m_typeSlug; }
    // What is shown: nothing yet, the drawing, or the fallback symbol.
    enum class Shown { Nothing, Svg, Fallback };
    Shown shown() const { return m_shown; }
    // The type slug whose drawing is shown (empty unless shown() is Svg).
    QString shownSlug() const { return m_shownSlug; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void loadSettled();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void loadIcon();
    QString m_folder;
    QString m_typeSlug;
    double m_size;
    QColor m_color;
    Shown m_shown = Shown::Nothing;
    QByteArray m_svg;
    QString m_shownSlug;
    int m_generation = 0;
};
