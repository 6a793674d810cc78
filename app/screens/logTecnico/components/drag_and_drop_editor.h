#pragma once

#include "screens/logTecnico/components/elements_builder.h"
#include "screens/logTecnico/models/draggable_widget.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

#include <QMenu>
class QScrollArea;
class QToolButton;
class ToolDragData;

// A filled button with an icon and, when the label is not empty, the label.
class CustomButtonWithIcon : public QPushButton
{
    Q_OBJECT
public:
    CustomButtonWithIcon(const QString &label, char32_t icon, std::function<void()> onPressed,
                         QWidget *parent = nullptr);
};

// The section switch of the page editor: "Cabeçalho", "Corpo" and "Rodapé" side by side, the selected
// one white. A tap calls back with its section, also when it is already selected.
class CustomSwitchButtonGroup : public QWidget
{
    Q_OBJECT
public:
    CustomSwitchButtonGroup(const QString &selected, std::function<void(const QString &)> onChanged,
                            QWidget *parent = nullptr);
    QString selected() const { return m_selected; }
    QPushButton *segment(const QString &section) const;

private:
    QString m_selected;
};

// One entry of an element's context menu: its title, an optional grey second line and a tick at the
// end when it names what the element is.
class ElementMenuEntry : public QWidget
{
    Q_OBJECT
public:
    ElementMenuEntry(const QString &title, const QString &secondLine, bool ticked, std::function<void()> onChosen,
                     QWidget *parent = nullptr);
    QString title() const { return m_title; }
    QString secondLine() const { return m_secondLine; }
    bool isTicked() const { return m_ticked; }
    // What a click does: nothing while disabled.
    void choose();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QString m_secondLine;
    bool m_ticked;
    bool m_hovered = false;
    std::function<void()> m_onChosen;
};

// The editing surface of the report editor: one section of the page at a time, at a zoom factor that
// follows the space it has. It takes tools dropped from the palette, moves and resizes elements,
// changes the shown section's height, the section and the orientation, and starts the preview. It
// holds no element data: it works on the model's three lists and reports moves and resizes through
// its callbacks.
class DragAndDropEditor : public QWidget
{
    Q_OBJECT
public:
    using PositionCallback = std::function<void(qsizetype index, const QPointF &point)>;
    using SizeCallback = ElementsBuilder::SizeCallback;
    using SnapCallback = ElementsBuilder::SnapCallback;
    using SectionCallback = std::function<void(const QString &section)>;

    enum class ToolbarMode { Labelled, Icons, Menu };

    // `positionScale` is the zoom factor the lists' positions were stored at; it lives with the lists.
    DragAndDropEditor(ElementList &headerElements, ElementList &bodyElements, ElementList &footerElements,
                      double &positionScale, PositionCallback onPositionChanged, SizeCallback onSizeChanged,
                      SnapCallback onSnapToGrid, SectionCallback onSectionChanged, QWidget *parent = nullptr);
    ~DragAndDropEditor() override;

    // Draws the shown section's elements again (what a notification of the model does).
    void rebuild();

    // Screen pixels per page point for the space available, in the given orientation.
    static double scaleFactorFor(const QSizeF &available, bool portrait);
    static ToolbarMode toolbarModeFor(double availableWidth);

    double headerHeight() const { return m_headerHeight; }
    double footerHeight() const { return m_footerHeight; }
    double bodyHeight() const { return m_bodyHeight; }
    double pageHeight() const { return m_pageHeight; }
    double pageWidth() const { return m_pageWidth; }
    double maxBandHeight() const { return m_maxBandHeight; }
    double minBandHeight() const { return m_minBandHeight; }
    double minBodyHeight() const { return m_minBodyHeight; }
    double editAreaHeight() const { return m_editAreaHeight; }
    double scaleFactor() const { return m_scaleFactor; }
    QString currentSection() const { return m_currentSection; }
    bool isPortrait() const { return m_isPortrait; }
    std::optional<int> globalListLimit() const { return m_globalListLimit; }
    bool isLoading() const { return m_isLoading; }
    ToolbarMode toolbarMode() const { return m_toolbarMode; }
    // The white page area elements are placed in (null while loading).
    QWidget *editArea() const { return m_editArea; }
    // The list of the section shown.
    ElementList &chooseEditArea();

    void handleSectionChange(const QString &section);
    void toggleOrientation();
    void handlePreview();
    // The layout is kept in memory only: says so instead of pretending to save.
    void handleSave();
    // A move of the section-height strip by dy screen pixels (downwards positive).
    void moveSectionStrip(double dy);

    // A palette tool dropped with the drag image's top-left corner at `editAreaPoint`.
    void dropTool(const ToolDragData &data, const QPointF &editAreaPoint);

    // The element menu and the roles.
    void _showContextMenu(const QPoint &globalPosition, qsizetype index);
    void assignShowAppIfNeeded(ElementConfig &config);
    void resetShowApp(int role);
    void resetShowAppSubstitute(int role, std::optional<int> newShowApp = {});
    void setRole(qsizetype index, int role);
    void switchGlobalKind(qsizetype index, const QString &kind);
    void _duplicateElement(qsizetype index);
    void _deleteElement(qsizetype index);
    void editElementDialog(qsizetype index);
    // Puts `element` in place of the element sharing its settings object, in the list shown.
    void _replaceElementInList(const DraggableWidget &element, const ElementConfigPtr &edited);
    // The settings dialog's "Salvar": new settings, and the size they need on the page.
    void applyElementSettings(const ElementConfigPtr &edited, const ElementConfig::Changes &changes);
    QMenu *contextMenu() const { return m_menu; }

    // Element moves, fed by the element boxes.
    void beginMove(qsizetype index, const QPoint &grabOffset, const QPoint &globalPosition);
    void followMove(const QPoint &globalPosition);
    void endMove(const QPoint &globalPosition);

signals:
    // The limit read ended and the page is on view.
    void pageReady();
    // A preview was asked for and its document failed or opened.
    void previewSettled();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _fetchGlobalListLimit();
    void layoutPass();
    void rescalePositions(double factor);
    void buildFrame();
    void buildToolbar();
    void buildEditArea();
    void drawElements();
    void _updateDerivedMeasurements();
    void refreshEditAreaSize();

    ElementList &m_headerElements;
    ElementList &m_bodyElements;
    ElementList &m_footerElements;
    double &m_positionScale;
    PositionCallback m_onPositionChanged;
    SizeCallback m_onSizeChanged;
    SnapCallback m_onSnapToGrid;
    SectionCallback m_onSectionChanged;

    double m_headerHeight = 141;
    double m_footerHeight = 141;
    double m_bodyHeight = 417;
    double m_pageHeight = 699;
    double m_pageWidth = 453;
    double m_pageSixth = 0;
    double m_maxBandHeight = 0;
    double m_minBandHeight = 0;
    double m_minBodyHeight = 0;
    double m_editAreaHeight = 417;
    double m_scaleFactor = 1;
    QString m_currentSection = QStringLiteral("body");
    bool m_isPortrait = true;
    ElementsBuilder m_builder;
    std::optional<int> m_globalListLimit;
    bool m_isLoading = true;
    double m_lastScaleFactor = 1;
    double m_lastHeightRatio = 1;
    double m_lastWidthRatio = 1;
    ToolbarMode m_toolbarMode = ToolbarMode::Labelled;

    QWidget *m_toolbar = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_loadingView = nullptr;
    QPointer<QWidget> m_editArea;
    QList<QPointer<QWidget>> m_boxes;
    QPointer<QMenu> m_menu;

    // An element move in progress: which element, where the pointer holds it, and its drag image.
    std::optional<qsizetype> m_moving;
    QPoint m_grabOffset;
    QPointer<QWidget> m_moveFeedback;
};

// The outlined icon font's code points the page editor's toolbar and menu use.
namespace EditorSymbol {
inline constexpr char32_t portrait = 0xE851;
inline constexpr char32_t landscape = 0xE564;
inline constexpr char32_t preview = 0xE8F4;
inline constexpr char32_t save = 0xE161;
inline constexpr char32_t moreVert = 0xE5D4;
inline constexpr char32_t expandMore = 0xE5C5;
inline constexpr char32_t expandLess = 0xE5C7;
inline constexpr char32_t check = 0xE5CA;
} // namespace EditorSymbol
